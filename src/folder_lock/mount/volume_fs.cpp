#include "folder_lock/mount/volume_fs.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <shared_mutex>

#include "base/clock.h"
#include "base/log.h"
#include "base/text.h"
#include "folder_lock/volume_files.h"

namespace tavik::folder_lock::mount {
namespace {

constexpr Logger logger{"tavik_lib::services::folder_lock::backend::fuse_fs"};
constexpr auto checkpoint_period = std::chrono::seconds(2);
/// What `rename` answers when it must wait for a save of the indexes to end first.
constexpr int retry_after_save = -1;
constexpr uint32_t default_file_mode = 0600;
constexpr uint32_t default_folder_mode = 0700;
constexpr uint32_t permission_bits = 07777;
/// Chunks that one thread opens ahead of a reader at a time.
constexpr uint64_t chunks_per_task_ahead = 8;
constexpr size_t threads_reading_ahead = 4;

int64_t now_seconds() {
    return SystemClock().unix_seconds();
}

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

/// Why the index can't hold a name, or 0: one component of at most 255 bytes, as the kernel's own file systems
/// allow (a longer one could be neither restored nor removed later), in UTF-8, since the index is text.
int name_refusal(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return EINVAL;
    }
    if (name.size() > longest_name) return ENAMETOOLONG;
    if (!is_utf8(name)) return EILSEQ;
    return 0;
}

JournalStep put(const std::string& folder, DirEntry entry) {
    JournalStep step;
    step.d = folder;
    step.put = std::move(entry);
    return step;
}

JournalStep del(const std::string& folder, std::string name) {
    JournalStep step;
    step.d = folder;
    step.del = std::move(name);
    return step;
}

JournalStep move_object(std::string from, std::string to) {
    JournalStep step;
    step.from = std::move(from);
    step.to = std::move(to);
    return step;
}

JournalStep remove_object(std::string object) {
    JournalStep step;
    step.rm = std::move(object);
    return step;
}

void remove_object_now(const fs::path& object, bool folder) {
    std::error_code error;
    if (folder) {
        forget_cached_indexes_below(object);
        fs::remove_all(object, error);
    } else {
        fs::remove(object, error);
    }
    if (error) logger.warn("删除不再使用的密文对象 {} 失败: {}", object, error.message());
}

}  // namespace

struct FileBuffer {
    std::shared_mutex mutex;  ///< Shared by reads and by the write-back's encryption.
    FileContent content;
    bool dirty = false;
    bool without_blob = false;  ///< Created, and not written back yet.
    /// The time a write-back gives the file, in nanoseconds: the last write's, or one set since.
    std::optional<int64_t> modified;
    std::mutex writing_back;  ///< One write-back of a file at a time.
};

struct VolumeFs::Node {
    std::string id;
    Ino parent = 0;
    std::string name;
    bool dir = false;
    uint64_t lookups = 0;
    uint32_t opens = 0;
    bool unlinked = false;
    std::shared_ptr<FileBuffer> buffer;
};

/// A folder's index while mounted, with its names found without walking it: filling a folder with thousands of
/// files asks for a name several times per file.
struct VolumeFs::Folder {
    DirIndex index;
    bool dirty = false;

    uint32_t subfolders() {
        if (!subfolders_) {
            subfolders_ = static_cast<uint32_t>(
                std::ranges::count(index.e, DirEntryKind::Dir, [](const DirEntry& entry) { return entry.k; }));
        }
        return *subfolders_;
    }

    DirEntry* find(std::string_view name) {
        if (!positions_valid_) {
            positions_.clear();
            for (size_t i = 0; i < index.e.size(); ++i) positions_.emplace(index.e[i].n, i);
            positions_valid_ = true;
        }
        const auto found = positions_.find(std::string(name));
        return found == positions_.end() ? nullptr : &index.e[found->second];
    }
    void put(DirEntry entry) {
        subfolders_.reset();
        if (auto* existing = find(entry.n)) {
            *existing = std::move(entry);
            return;
        }
        positions_.emplace(entry.n, index.e.size());
        index.e.push_back(std::move(entry));
    }
    void erase(std::string_view name) {
        std::erase_if(index.e, [&](const DirEntry& entry) { return entry.n == name; });
        positions_valid_ = false;
        subfolders_.reset();
    }

    ~Folder() {
        for (auto& entry : index.e) wipe(entry.n);
    }

private:
    std::unordered_map<std::string, size_t> positions_;
    bool positions_valid_ = false;
    std::optional<uint32_t> subfolders_;
};

namespace {

std::atomic<int64_t> fs_activity{0};

}  // namespace

int64_t last_fs_activity() {
    return fs_activity.load(std::memory_order_relaxed);
}

void touch_fs_activity() {
    fs_activity.store(now_seconds(), std::memory_order_relaxed);
}

void forget_fs_activity() {
    fs_activity.store(0, std::memory_order_relaxed);
}

std::string describe_errno(int error) {
    return std::strerror(error);
}

Result<std::unique_ptr<VolumeFs>> VolumeFs::open(Secret key, fs::path root) {
    TRY(replay_index_journal(key, root));
    // Blobs that an ended mount was building: the replay put in place those that a record names.
    for (const auto& name : TRY(TRY(FolderHandle::open(root)).names())) {
        if (is_staging_name(name)) unlink((root / name).c_str());
    }
    auto journal = TRY(IndexJournal::open(key, root));
    std::unique_ptr<VolumeFs> volume(new VolumeFs(std::move(key), std::move(root), std::move(journal)));
    volume->checkpointer_ = std::jthread([raw = volume.get()](std::stop_token stop) { raw->checkpoint_loop(stop); });
    return volume;
}

VolumeFs::VolumeFs(Secret key, fs::path root, IndexJournal journal)
    : key_(std::move(key)),
      root_(std::move(root)),
      journal_(std::move(journal)),
      reading_ahead_("tavik-fs-ahead", threads_reading_ahead) {
    auto node = std::make_unique<Node>();
    node->dir = true;
    node->lookups = 1;
    nodes_.emplace(root_ino, std::move(node));
    inos_.emplace("", root_ino);
    ids_.emplace(root_ino, "");
}

VolumeFs::~VolumeFs() {
    if (const auto closed = close(); !closed) logger.warn("关闭卷时保存失败 {}: {}", root_, closed.error().message());
}

VolumeFs::Node* VolumeFs::node(Ino ino) {
    const auto found = nodes_.find(ino);
    return found == nodes_.end() ? nullptr : found->second.get();
}

FsResult<VolumeFs::Node*> VolumeFs::folder_node(Ino ino) {
    auto* found = node(ino);
    if (found == nullptr || found->unlinked) return tl::unexpected(ENOENT);
    if (!found->dir) return tl::unexpected(ENOTDIR);
    return found;
}

fs::path VolumeFs::cipher_path(const Node& folder) const {
    if (folder.id.empty()) return root_;
    return cipher_path(*nodes_.at(folder.parent)) / folder.id;
}

std::string VolumeFs::relative(const fs::path& path) const {
    return path.lexically_relative(root_) == "." ? std::string() : path.lexically_relative(root_).native();
}

FsResult<VolumeFs::Folder*> VolumeFs::folder_of(Node& folder) {
    if (const auto found = folders_.find(folder.id); found != folders_.end()) return found->second.get();
    auto index = load_dir_index_copy(key_, cipher_path(folder));
    if (!index) {
        logger.warn("读取目录索引失败 {}: {}", cipher_path(folder), index.error().message());
        return tl::unexpected(EIO);
    }
    auto state = std::make_unique<Folder>();
    state->index = std::move(*index);
    return folders_.emplace(folder.id, std::move(state)).first->second.get();
}

Ino VolumeFs::ino_for(const std::string& id) {
    if (const auto found = inos_.find(id); found != inos_.end()) return found->second;
    // The blob id's first 64 bits; ids are random, and the rare clash moves on to a free number.
    Ino ino = std::strtoull(id.substr(0, 16).c_str(), nullptr, 16);
    while (ino <= root_ino || ids_.contains(ino)) ++ino;
    inos_.emplace(id, ino);
    ids_.emplace(ino, id);
    return ino;
}

VolumeFs::Node& VolumeFs::remember(const DirEntry& entry, Ino parent) {
    const auto ino = ino_for(entry.i);
    auto& slot = nodes_[ino];
    if (!slot) {
        slot = std::make_unique<Node>();
        slot->id = entry.i;
        slot->dir = entry.k == DirEntryKind::Dir;
    }
    slot->parent = parent;
    slot->name = entry.n;
    return *slot;
}

Attributes VolumeFs::attributes_of(Node& node, const DirEntry* entry) {
    Attributes result;
    result.ino = inos_.at(node.id);
    result.dir = node.dir;
    result.mode = node.dir ? default_folder_mode : default_file_mode;
    if (node.id.empty()) {
        result.mode = root_mode_;
        result.times = root_times_;
    }
    if (entry != nullptr) {
        result.size = entry->s;
        result.times = {modified_ns(*entry), accessed_ns(*entry), changed_ns(*entry)};
        if (entry->p) result.mode = *entry->p & permission_bits;
    }
    if (node.buffer) {
        const std::shared_lock lock(node.buffer->mutex);
        result.size = node.buffer->content.size();
        if (node.buffer->modified) {
            result.times.modified = *node.buffer->modified;
            result.times.changed = std::max(result.times.changed, *node.buffer->modified);
        }
    }
    if (node.dir) {
        // "." and the parent's entry, and each subfolder's "..".
        auto folder = node.unlinked ? FsResult<Folder*>(nullptr) : folder_of(node);
        result.links = 2 + (folder && *folder != nullptr ? (*folder)->subfolders() : 0);
    } else {
        result.links = node.unlinked ? 0 : 1;
    }
    return result;
}

void VolumeFs::touch_folder(Node& folder, int64_t now) {
    if (folder.id.empty()) {
        root_times_.modified = root_times_.changed = now;
        return;
    }
    auto* parent = node(folder.parent);
    auto* holder = parent == nullptr ? nullptr : folder_of(*parent).value_or(nullptr);
    auto* entry = holder == nullptr ? nullptr : holder->find(folder.name);
    if (entry == nullptr || entry->i != folder.id) return;
    if (!entry->an) entry->an = accessed_ns(*entry);
    set_modified_ns(*entry, now);
    entry->tn = now;
    holder->dirty = true;
    unsaved_ = true;
}

void VolumeFs::set_root_attributes(uint32_t mode, Times times) {
    const std::lock_guard lock(mutex_);
    root_mode_ = mode & permission_bits;
    root_times_ = times;
}

Attributes VolumeFs::root_attributes() {
    const std::lock_guard lock(mutex_);
    Attributes result;
    result.mode = root_mode_;
    result.times = root_times_;
    return result;
}

FsResult<const DirEntry*> VolumeFs::entry_of(const Node& node) {
    if (node.unlinked) return tl::unexpected(ENOENT);
    auto* parent = this->node(node.parent);
    if (parent == nullptr) return tl::unexpected(ENOENT);
    auto* folder = TRY(folder_of(*parent));
    const auto* entry = folder->find(node.name);
    if (entry == nullptr || entry->i != node.id) return tl::unexpected(ENOENT);
    return entry;
}

FsStatus VolumeFs::commit(Folder* folder, JournalRecord record) {
    return commit_all({folder}, std::move(record));
}

FsStatus VolumeFs::commit_all(const std::vector<Folder*>& folders, JournalRecord record) {
    if (closed_) return tl::unexpected(EIO);
    // A file without its blob is recorded as absent, so that a crash leaves no name for a blob that isn't there.
    for (auto& step : record.steps) {
        if (step.put && unwritten_.contains(step.put->i)) step = del(step.d, step.put->n);
    }
    if (const auto appended = journal_.append(record); !appended) {
        logger.warn("写索引日志失败 {}: {}", root_, appended.error().message());
        return tl::unexpected(EIO);
    }
    for (auto* folder : folders) folder->dirty = true;
    unsaved_ = true;
    changed_.notify_all();
    return {};
}

DirIndex VolumeFs::saved_form(const Folder& folder) const {
    DirIndex saved;
    saved.v = folder.index.v;
    saved.e.reserve(folder.index.e.size());
    for (const auto& entry : folder.index.e) {
        if (!unwritten_.contains(entry.i)) saved.e.push_back(entry);
    }
    return saved;
}

FsResult<Attributes> VolumeFs::lookup(Ino parent, std::string_view name) {
    if (name.size() > longest_name) return tl::unexpected(ENAMETOOLONG);
    const std::lock_guard lock(mutex_);
    auto* folder_node = TRY(this->folder_node(parent));
    auto* folder = TRY(folder_of(*folder_node));
    const auto* entry = folder->find(name);
    if (entry == nullptr) return tl::unexpected(ENOENT);
    auto& found = remember(*entry, parent);
    ++found.lookups;
    return attributes_of(found, entry);
}

std::vector<Ino> VolumeFs::known_nodes() {
    const std::lock_guard lock(mutex_);
    std::vector<Ino> known;
    known.reserve(nodes_.size());
    for (const auto& [ino, node] : nodes_) known.push_back(ino);
    return known;
}

void VolumeFs::forget(Ino ino, uint64_t count) {
    const std::lock_guard lock(mutex_);
    auto* found = node(ino);
    if (found == nullptr || ino == root_ino) return;
    found->lookups -= std::min(found->lookups, count);
    // Folders stay: the paths of everything below them are found through them.
    if (found->lookups == 0 && found->opens == 0 && !found->dir && !found->buffer) nodes_.erase(ino);
}

FsResult<Attributes> VolumeFs::attributes(Ino ino) {
    const std::lock_guard lock(mutex_);
    auto* found = node(ino);
    if (found == nullptr) return tl::unexpected(ENOENT);
    if (ino == root_ino) return attributes_of(*found, nullptr);
    if (found->unlinked) {
        // Still open after its name went: what the open sees.
        if (!found->buffer) return tl::unexpected(ENOENT);
        return attributes_of(*found, nullptr);
    }
    return attributes_of(*found, TRY(entry_of(*found)));
}

FsResult<Attributes> VolumeFs::change_attributes(Ino ino, const AttributeChange& change, OpenFile* file) {
    if (change.size) {
        if (file != nullptr && file->buffer) {
            TRY(resize(*file, *change.size));
        } else {
            auto opened = TRY(open_file(ino, false));
            auto resized = resize(opened, *change.size).and_then([&] { return write_back(opened, false); });
            auto released = release(opened);
            TRY(resized);
            TRY(released);
        }
    }
    if (change.modified || change.accessed || change.mode) {
        const std::lock_guard lock(mutex_);
        auto* found = node(ino);
        if (found == nullptr) return tl::unexpected(ENOENT);
        const auto now = now_ns();
        if (ino == root_ino) {
            if (change.modified) root_times_.modified = *change.modified;
            if (change.accessed) root_times_.accessed = *change.accessed;
            if (change.mode) root_mode_ = *change.mode & permission_bits;
            root_times_.changed = now;
        } else if (!found->unlinked) {
            DirEntry entry = *TRY(entry_of(*found));
            // What a write since the last write-back gave the file stands unless this replaces it.
            if (found->buffer && !change.modified) {
                const std::shared_lock buffer_lock(found->buffer->mutex);
                if (found->buffer->modified) set_modified_ns(entry, *found->buffer->modified);
            }
            if (!entry.an) entry.an = accessed_ns(entry);
            if (change.modified) set_modified_ns(entry, *change.modified);
            if (change.accessed) entry.an = *change.accessed;
            if (change.mode) entry.p = *change.mode & permission_bits;
            entry.tn = now;
            auto* folder = TRY(folder_of(*nodes_.at(found->parent)));
            TRY(commit(folder, {{put(relative(cipher_path(*nodes_.at(found->parent))), entry)}}));
            folder->put(std::move(entry));
        }
        if (found->buffer && change.modified) {
            const std::unique_lock buffer_lock(found->buffer->mutex);
            found->buffer->modified = *change.modified;
        }
    }
    return attributes(ino);
}

FsResult<OpenFile> VolumeFs::open_file(Ino ino, bool truncate) {
    touch_fs_activity();
    std::unique_lock lock(mutex_);
    auto* found = node(ino);
    if (found == nullptr || (found->unlinked && !found->buffer)) return tl::unexpected(ENOENT);
    if (found->dir) return tl::unexpected(EISDIR);
    auto opened = TRY(load(*found, lock));
    lock.unlock();
    if (truncate) TRY(resize(opened, 0));
    return opened;
}

FsResult<OpenFile> VolumeFs::load(Node& node, std::unique_lock<std::mutex>& lock) {
    const auto ino = inos_.at(node.id);
    if (!node.buffer) {
        const auto* entry = TRY(entry_of(node));
        if (entry->s > largest_file) return tl::unexpected(EFBIG);
        const auto expected = entry->s;
        const auto blob = cipher_path(*nodes_.at(node.parent)) / node.id;
        lock.unlock();
        auto buffer = std::make_shared<FileBuffer>();
        const auto opened = open_blob(blob, expected, buffer->content);
        lock.lock();
        if (!opened) {
            logger.warn("folder_lock vfs 操作失败: 打开 {} 失败: {}", blob, opened.error().message());
            return tl::unexpected(EIO);
        }
        auto* again = this->node(ino);
        if (again == nullptr) return tl::unexpected(ENOENT);
        // Another open may have read it meanwhile; the first buffer is the file's.
        if (!again->buffer) again->buffer = std::move(buffer);
        ++again->opens;
        return OpenFile{ino, again->buffer};
    }
    ++node.opens;
    return OpenFile{ino, node.buffer};
}

FsResult<OpenFile> VolumeFs::open_folder(Ino ino) {
    const std::lock_guard lock(mutex_);
    TRY(folder_node(ino));
    return OpenFile{ino, nullptr};
}

FsResult<std::pair<Attributes, OpenFile>> VolumeFs::create(Ino parent, std::string_view name, uint32_t mode,
                                                           bool exclusive) {
    touch_fs_activity();
    std::unique_lock lock(mutex_);
    if (const int refused = name_refusal(name)) return tl::unexpected(refused);
    auto* parent_node = TRY(folder_node(parent));
    auto* folder = TRY(folder_of(*parent_node));
    if (const auto* existing = folder->find(name)) {
        if (exclusive) return tl::unexpected(EEXIST);
        if (existing->k == DirEntryKind::Dir) return tl::unexpected(EISDIR);
        auto& found = remember(*existing, parent);
        ++found.lookups;
        auto opened = TRY(load(found, lock));
        return std::pair{attributes_of(*node(opened.ino), TRY(entry_of(*node(opened.ino)))), opened};
    }
    const auto folder_path = cipher_path(*parent_node);
    const auto now = now_ns();
    DirEntry entry{std::string(name),     new_blob_id(), DirEntryKind::File, 0, 0, now / nanoseconds_per_second,
                   mode & permission_bits};
    set_modified_ns(entry, now);
    entry.an = entry.tn = now;
    // Journalled with its blob at its first write-back, at the latest when it is closed: a file that no close
    // returned for needs no record, and one record instead of two halves the cost of filling a folder.
    if (closed_) return tl::unexpected(EIO);
    unwritten_.insert(entry.i);
    folder->put(entry);
    touch_folder(*parent_node, now);
    auto& created = remember(entry, parent);
    ++created.lookups;
    ++created.opens;
    created.buffer = std::make_shared<FileBuffer>();
    created.buffer->without_blob = true;
    return std::pair{attributes_of(created, &entry), OpenFile{inos_.at(entry.i), created.buffer}};
}

Status VolumeFs::open_blob(const fs::path& blob, uint64_t expected, FileContent& into) const {
    auto file = tavik::open_file(blob, O_RDONLY | O_NOFOLLOW);
    // A file whose program ended between its creation and its first write-back: empty, as it was created.
    if (!file && file.error().kind == ErrorKind::NotFound && expected == 0) return {};
    if (!file) return fail(file.error());
    return into.open_blob(key_, std::move(*file), expected);
}

FsResult<size_t> VolumeFs::read(const OpenFile& file, uint64_t offset, std::span<char> into) {
    if (!file.buffer) return tl::unexpected(EISDIR);
    // A file held open across a lazy unmount sees nothing once the volume is closed.
    if (closed_) return tl::unexpected(EIO);
    touch_fs_activity();
    std::optional<std::pair<uint64_t, uint64_t>> ahead;
    uint64_t count = 0;
    {
        const std::shared_lock lock(file.buffer->mutex);
        const auto& content = file.buffer->content;
        if (offset >= content.size()) return 0;
        count = std::min<uint64_t>(into.size(), content.size() - offset);
        if (const auto read = content.read(offset, into.first(count)); !read) {
            logger.warn("folder_lock vfs 操作失败: 读取 {} 失败: {}", file.ino, read.error().message());
            return tl::unexpected(EIO);
        }
        ahead = content.follows(offset, offset + count);
    }
    // A reader in sequence finds the next chunks opened, by several threads, while the kernel copies these out.
    if (ahead) {
        const auto [first, chunks] = *ahead;
        for (auto at = first; at < first + chunks; at += chunks_per_task_ahead) {
            const auto taken = std::min(chunks_per_task_ahead, first + chunks - at);
            reading_ahead_.spawn([buffer = file.buffer, at, taken](std::stop_token) {
                const std::shared_lock lock(buffer->mutex);
                buffer->content.read_ahead(at, taken);
            });
        }
    }
    return count;
}

FsResult<size_t> VolumeFs::write(const OpenFile& file, uint64_t offset, std::string_view bytes) {
    if (!file.buffer) return tl::unexpected(EISDIR);
    if (offset > largest_file || bytes.size() > largest_file - offset) return tl::unexpected(EFBIG);
    if (closed_) return tl::unexpected(EIO);
    touch_fs_activity();
    auto& buffer = *file.buffer;
    const std::unique_lock lock(buffer.mutex);
    // Checked again under the buffer's lock, which the volume's close takes to empty it.
    if (closed_) return tl::unexpected(EIO);
    if (const auto written = buffer.content.write(key_, root_, offset, bytes); !written) {
        logger.warn("folder_lock vfs 操作失败: 写入 {} 失败: {}", file.ino, written.error().message());
        return tl::unexpected(EIO);
    }
    buffer.dirty = true;
    buffer.modified = now_ns();
    return bytes.size();
}

FsStatus VolumeFs::resize(const OpenFile& file, uint64_t size) {
    if (!file.buffer) return tl::unexpected(EISDIR);
    if (size > largest_file) return tl::unexpected(EFBIG);
    auto& buffer = *file.buffer;
    const std::unique_lock lock(buffer.mutex);
    if (closed_) return tl::unexpected(EIO);
    if (const auto resized = buffer.content.resize(size); !resized) {
        logger.warn("folder_lock vfs 操作失败: 截断 {} 失败: {}", file.ino, resized.error().message());
        return tl::unexpected(EIO);
    }
    buffer.dirty = true;
    buffer.modified = now_ns();
    return {};
}

FsStatus VolumeFs::write_back(const OpenFile& file, bool durable) {
    if (!file.buffer) return durable ? sync_folder() : FsStatus();
    auto& buffer = *file.buffer;
    const std::lock_guard one_at_a_time(buffer.writing_back);
    bool first = false;
    bool unchanged = false;
    {
        const std::shared_lock lock(buffer.mutex);
        unchanged = !buffer.dirty && !buffer.without_blob;
        first = buffer.without_blob;
    }
    // Synced without the buffer's lock: a change of attributes takes the volume's lock first, then the buffer's.
    if (unchanged) return durable ? sync_folder() : FsStatus();
    std::string id;
    fs::path place;
    {
        const std::lock_guard lock(mutex_);
        auto* found = node(file.ino);
        if (found == nullptr) return tl::unexpected(ENOENT);
        if (found->unlinked) return {};  // Its name is gone: nothing keeps what it held.
        id = found->id;
        // A new file has no blob to keep until the record is there: its first one is written in place.
        place = first ? cipher_path(*nodes_.at(found->parent)) / id : next_staging_path(root_);
    }
    fs::path staging;
    {
        const std::unique_lock lock(buffer.mutex);
        if (closed_) return tl::unexpected(EIO);
        auto begun = buffer.content.begin_write_back(key_, place);
        if (!begun) {
            logger.warn("folder_lock vfs 操作失败: 写回 {} 失败: {}", place, begun.error().message());
            return tl::unexpected(EIO);
        }
        staging = std::move(*begun);
    }
    Result<uint64_t> sealed;
    uint64_t size = 0;
    std::optional<int64_t> modified;
    {
        // Writers wait while the rest is sealed; readers don't.
        const std::shared_lock lock(buffer.mutex);
        modified = buffer.modified;
        size = buffer.content.size();
        sealed = buffer.content.seal_rest(durable);
    }
    FsStatus committed;
    if (sealed) {
        committed = commit_blob(file.ino, id, staging, size, modified);
    } else {
        logger.warn("folder_lock vfs 操作失败: 写回 {} 失败: {}", staging, sealed.error().message());
        committed = tl::unexpected(EIO);
    }
    {
        const std::unique_lock lock(buffer.mutex);
        buffer.content.finish_write_back(committed.has_value());
        if (!committed) return committed;
        if (buffer.content.version() == *sealed) buffer.dirty = false;
        buffer.without_blob = false;
    }
    if (durable) return sync_folder();
    return {};
}

FsStatus VolumeFs::commit_blob(Ino ino, const std::string& id, const fs::path& staging, uint64_t size,
                               std::optional<int64_t> modified) {
    const std::lock_guard lock(mutex_);
    auto* found = node(ino);
    const auto* current = found == nullptr ? nullptr : entry_of(*found).value_or(nullptr);
    if (current == nullptr) {
        unlink(staging.c_str());
        return {};
    }
    auto& parent = *nodes_.at(found->parent);
    const auto folder_path = cipher_path(parent);
    auto* folder = TRY(folder_of(parent));
    const DirEntry before = *current;
    DirEntry after = before;
    after.s = size;
    set_modified_ns(after, modified.value_or(now_ns()));
    after.an = accessed_ns(before);
    after.tn = std::max(changed_ns(before), modified_ns(after));
    const auto folder_text = relative(folder_path);
    // From this record on the file has its blob.
    const bool was_unwritten = unwritten_.erase(id) > 0;
    const auto still_unwritten = [&] {
        if (was_unwritten) unwritten_.insert(id);
    };
    if (staging == folder_path / id) {
        if (auto committed = commit(folder, {{put(folder_text, after)}}); !committed) {
            still_unwritten();
            return committed;
        }
        folder->put(std::move(after));
        return {};
    }
    // The record names the staged blob: a program that ends before the rename has it renamed at the next mount.
    if (auto committed =
            commit(folder, {{move_object(relative(staging), relative(folder_path / id)), put(folder_text, after)}});
        !committed) {
        still_unwritten();
        return committed;
    }
    if (::rename(staging.c_str(), (folder_path / id).c_str()) != 0) {
        const int error = errno;
        still_unwritten();
        // Say that the old blob stands, before the staging file that the record names goes.
        (void)commit(folder, {{put(folder_text, before)}});
        unlink(staging.c_str());
        logger.warn("folder_lock vfs 操作失败: 写回 {} 失败: {}", folder_path / id, describe_errno(error));
        return tl::unexpected(EIO);
    }
    folder->put(std::move(after));
    return {};
}

FsStatus VolumeFs::release(OpenFile& file) {
    FsStatus written;
    if (file.buffer) {
        written = write_back(file, false);
        if (!written) {
            logger.warn("cleanup 时写回 {} 失败: {}", file.ino, describe_errno(written.error()));
        }
        const std::lock_guard lock(mutex_);
        if (auto* found = node(file.ino)) {
            if (found->opens > 0) --found->opens;
            if (found->opens == 0) {
                // A failed write-back keeps the buffer, so that a later open still sees what was written.
                if (written || found->unlinked) found->buffer.reset();
                if (found->lookups == 0 && found->buffer == nullptr) nodes_.erase(file.ino);
            }
        }
    }
    file.buffer.reset();
    return written;
}

FsStatus VolumeFs::sync_folder() {
    const std::lock_guard lock(mutex_);
    if (const auto synced = journal_.sync(); !synced) return tl::unexpected(EIO);
    return {};
}

FsResult<Attributes> VolumeFs::make_folder(Ino parent, std::string_view name, uint32_t mode) {
    const std::lock_guard lock(mutex_);
    if (const int refused = name_refusal(name)) return tl::unexpected(refused);
    auto* parent_node = TRY(folder_node(parent));
    auto* folder = TRY(folder_of(*parent_node));
    if (folder->find(name) != nullptr) return tl::unexpected(EEXIST);
    const auto folder_path = cipher_path(*parent_node);
    const auto now = now_ns();
    DirEntry entry{std::string(name),     new_blob_id(), DirEntryKind::Dir, 0, 0, now / nanoseconds_per_second,
                   mode & permission_bits};
    set_modified_ns(entry, now);
    entry.an = entry.tn = now;
    if (::mkdir((folder_path / entry.i).c_str(), private_folder_mode) != 0) return tl::unexpected(errno);
    TRY(commit(folder, {{put(relative(folder_path), entry)}}));
    folder->put(entry);
    touch_folder(*parent_node, now);
    folders_.emplace(entry.i, std::make_unique<Folder>());
    auto& created = remember(entry, parent);
    ++created.lookups;
    return attributes_of(created, &entry);
}

FsStatus VolumeFs::remove_file(Ino parent, std::string_view name) {
    const std::lock_guard lock(mutex_);
    auto* parent_node = TRY(folder_node(parent));
    auto* folder = TRY(folder_of(*parent_node));
    const auto* entry = folder->find(name);
    if (entry == nullptr) return tl::unexpected(ENOENT);
    if (entry->k == DirEntryKind::Dir) return tl::unexpected(EISDIR);
    const auto id = entry->i;
    const auto folder_path = cipher_path(*parent_node);
    TRY(commit(folder, {{del(relative(folder_path), std::string(name)), remove_object(relative(folder_path / id))}}));
    folder->erase(name);
    touch_folder(*parent_node, now_ns());
    unwritten_.erase(id);
    if (const auto ino = inos_.find(id); ino != inos_.end()) {
        if (auto* found = node(ino->second)) found->unlinked = true;
    }
    remove_object_now(folder_path / id, false);
    return {};
}

FsStatus VolumeFs::remove_folder(Ino parent, std::string_view name) {
    std::unique_lock lock(mutex_);
    // A save under way may hold this folder's index, and would write it back after the folder went.
    changed_.wait(lock, [&] { return !saving_; });
    auto* parent_node = TRY(folder_node(parent));
    auto* folder = TRY(folder_of(*parent_node));
    const auto* entry = folder->find(name);
    if (entry == nullptr) return tl::unexpected(ENOENT);
    if (entry->k != DirEntryKind::Dir) return tl::unexpected(ENOTDIR);
    const auto removed = remember(*entry, parent).id;
    auto* child = TRY(folder_of(*nodes_.at(inos_.at(removed))));
    if (!child->index.e.empty()) return tl::unexpected(ENOTEMPTY);
    const auto folder_path = cipher_path(*parent_node);
    TRY(commit(folder,
               {{del(relative(folder_path), std::string(name)), remove_object(relative(folder_path / removed))}}));
    folder->erase(name);
    touch_folder(*parent_node, now_ns());
    folders_.erase(removed);
    nodes_.at(inos_.at(removed))->unlinked = true;
    remove_object_now(folder_path / removed, true);
    return {};
}

FsStatus VolumeFs::rename(Ino parent, std::string_view name, Ino new_parent, std::string_view new_name,
                          unsigned flags) {
    if ((flags & ~unsigned{RENAME_NOREPLACE}) != 0) return tl::unexpected(EINVAL);
    std::unique_lock lock(mutex_);
    for (;;) {
        auto renamed = rename_locked(parent, name, new_parent, new_name, flags);
        if (renamed || renamed.error() != retry_after_save) return renamed;
        changed_.wait(lock, [&] { return !saving_; });
    }
}

FsStatus VolumeFs::rename_locked(Ino parent, std::string_view name, Ino new_parent, std::string_view new_name,
                                 unsigned flags) {
    if (const int refused = name_refusal(new_name)) return tl::unexpected(refused);
    auto* source_node = TRY(folder_node(parent));
    auto* target_node = TRY(folder_node(new_parent));
    auto* source = TRY(folder_of(*source_node));
    const auto* found = source->find(name);
    if (found == nullptr) return tl::unexpected(ENOENT);
    const DirEntry moved = *found;
    const bool folder_moves = moved.k == DirEntryKind::Dir;
    if (folder_moves) {
        // Not into itself or below it.
        for (auto* at = target_node; at != nullptr && !at->id.empty(); at = node(at->parent)) {
            if (at->id == moved.i) return tl::unexpected(EINVAL);
        }
    }
    auto* target = TRY(folder_of(*target_node));
    std::optional<DirEntry> replaced;
    if (const auto* existing = target->find(new_name)) {
        if (existing->i == moved.i) return {};
        if ((flags & RENAME_NOREPLACE) != 0) return tl::unexpected(EEXIST);
        if (folder_moves && existing->k != DirEntryKind::Dir) return tl::unexpected(ENOTDIR);
        if (!folder_moves && existing->k == DirEntryKind::Dir) return tl::unexpected(EISDIR);
        if (existing->k == DirEntryKind::Dir) {
            auto* emptied = TRY(folder_of(remember(*existing, new_parent)));
            if (!emptied->index.e.empty()) return tl::unexpected(ENOTEMPTY);
        }
        replaced = *existing;
    }
    const auto source_path = cipher_path(*source_node);
    const auto target_path = cipher_path(*target_node);
    const bool across = source_node != target_node;
    // The journal names cipher folders by their paths, which this move changes for everything below a folder.
    if (saving_ && (folder_moves || (replaced && replaced->k == DirEntryKind::Dir))) {
        return tl::unexpected(retry_after_save);
    }
    if (across && folder_moves) {
        if (const auto saved = checkpoint_locked(); !saved) return tl::unexpected(EIO);
    }

    const auto now = now_ns();
    DirEntry renamed = moved;
    renamed.n = std::string(new_name);
    renamed.tn = now;
    JournalRecord record;
    record.steps.push_back(put(relative(target_path), renamed));
    if (across || name != new_name) record.steps.push_back(del(relative(source_path), std::string(name)));
    if (across) record.steps.push_back(move_object(relative(source_path / moved.i), relative(target_path / moved.i)));
    if (replaced) record.steps.push_back(remove_object(relative(target_path / replaced->i)));
    TRY(commit_all({source, target}, std::move(record)));

    // A new file's blob may not be written yet: its first write-back puts it where the file is by then.
    const bool object_there = path_exists_or_link(source_path / moved.i);
    if (across && object_there && ::rename((source_path / moved.i).c_str(), (target_path / moved.i).c_str()) != 0) {
        const int error = errno;
        JournalRecord undo;
        undo.steps.push_back(put(relative(source_path), moved));
        undo.steps.push_back(replaced ? put(relative(target_path), *replaced) : del(relative(target_path), renamed.n));
        (void)commit_all({source, target}, std::move(undo));
        return tl::unexpected(error);
    }
    if (across && folder_moves) forget_cached_indexes_below(source_path / moved.i);
    source->erase(name);
    if (replaced) target->erase(new_name);
    target->put(renamed);
    touch_folder(*source_node, now);
    if (across) touch_folder(*target_node, now);
    if (replaced) {
        if (const auto ino = inos_.find(replaced->i); ino != inos_.end()) {
            if (auto* gone = node(ino->second)) gone->unlinked = true;
        }
        folders_.erase(replaced->i);
        unwritten_.erase(replaced->i);
        // Last: until here the replaced file was the one the index named.
        remove_object_now(target_path / replaced->i, replaced->k == DirEntryKind::Dir);
    }
    remember(renamed, new_parent);
    return {};
}

FsResult<std::vector<ListedEntry>> VolumeFs::list(Ino folder_ino) {
    const std::lock_guard lock(mutex_);
    auto* folder_node = TRY(this->folder_node(folder_ino));
    auto* folder = TRY(folder_of(*folder_node));
    std::vector<ListedEntry> entries;
    entries.reserve(folder->index.e.size());
    for (const auto& entry : folder->index.e) {
        entries.push_back({entry.n, ino_for(entry.i), entry.k == DirEntryKind::Dir});
    }
    return entries;
}

uint64_t VolumeFs::used_bytes() {
    const std::lock_guard lock(mutex_);
    const auto walk = [&](const auto& self, const std::string& id, const fs::path& path) -> uint64_t {
        DirIndex copy;
        if (const auto held = folders_.find(id); held != folders_.end()) {
            copy = held->second->index;
        } else if (auto loaded = load_dir_index(key_, path)) {
            copy = **loaded;
        }
        uint64_t total = 0;
        for (const auto& entry : copy.e) {
            total += entry.k == DirEntryKind::Dir ? self(self, entry.i, path / entry.i) : entry.s;
        }
        return total;
    };
    return walk(walk, "", root_);
}

std::string VolumeFs::plain_path(Ino ino, std::string_view name) {
    const std::lock_guard lock(mutex_);
    std::vector<std::string_view> names;
    if (!name.empty()) names.push_back(name);
    for (auto* at = node(ino); at != nullptr && at->parent != 0 && !at->id.empty(); at = node(at->parent)) {
        names.push_back(at->name);
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) path.append("/").append(*it);
    return path.empty() ? "/" : path;
}

Status VolumeFs::checkpoint() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !saving_; });
    return checkpoint_locked();
}

Status VolumeFs::checkpoint_locked() {
    if (!unsaved_ && !journal_.has_sealed()) return {};
    for (auto& [id, folder] : folders_) {
        if (!folder->dirty) continue;
        const auto ino = inos_.find(id);
        const auto* folder_node = ino == inos_.end() ? nullptr : node(ino->second);
        if (folder_node == nullptr || folder_node->unlinked) continue;
        TRY(save_dir_index(key_, cipher_path(*folder_node), saved_form(*folder)));
        folder->dirty = false;
    }
    TRY(journal_.reset());
    unsaved_ = false;
    return {};
}

void VolumeFs::save_in_background(std::unique_lock<std::mutex>& lock) {
    // After a failed save the sealed journal is still there: save everything, holding off changes.
    if (journal_.has_sealed()) {
        if (const auto saved = checkpoint_locked(); !saved) {
            logger.warn("保存目录索引失败 {}: {}", root_, saved.error().message());
        }
        return;
    }
    std::vector<std::pair<std::string, fs::path>> saving;
    std::vector<DirIndex> copies;
    for (auto& [id, folder] : folders_) {
        if (!folder->dirty) continue;
        const auto ino = inos_.find(id);
        const auto* folder_node = ino == inos_.end() ? nullptr : node(ino->second);
        if (folder_node == nullptr || folder_node->unlinked) continue;
        saving.emplace_back(id, cipher_path(*folder_node));
        copies.push_back(saved_form(*folder));
    }
    if (const auto sealed = journal_.seal(); !sealed) {
        logger.warn("保存目录索引失败 {}: {}", root_, sealed.error().message());
        return;
    }
    for (const auto& [id, path] : saving) folders_.at(id)->dirty = false;
    unsaved_ = false;
    // The indexes as they were at the seal are saved while changes go on into the new journal.
    saving_ = true;
    lock.unlock();
    Status saved;
    for (size_t i = 0; i < saving.size() && saved; ++i) saved = save_dir_index(key_, saving[i].second, copies[i]);
    if (saved) saved = journal_.drop_sealed();
    lock.lock();
    saving_ = false;
    changed_.notify_all();
    if (!saved) {
        logger.warn("保存目录索引失败 {}: {}", root_, saved.error().message());
        for (const auto& [id, path] : saving) {
            if (const auto found = folders_.find(id); found != folders_.end()) found->second->dirty = true;
        }
        unsaved_ = true;
    }
}

void VolumeFs::checkpoint_loop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        changed_.wait(lock, stop, [&] { return unsaved_; });
        if (stop.stop_requested()) break;
        changed_.wait_for(lock, stop, checkpoint_period, [] { return false; });
        save_in_background(lock);
    }
}

Status VolumeFs::close() {
    if (checkpointer_.joinable()) {
        checkpointer_.request_stop();
        checkpointer_.join();
    }
    reading_ahead_.stop();
    std::vector<OpenFile> open;
    {
        const std::lock_guard lock(mutex_);
        if (closed_) return {};
        for (const auto& [ino, found] : nodes_) {
            if (found->buffer) open.push_back({ino, found->buffer});
        }
    }
    // A lazy unmount leaves opens that never end: what they wrote is kept like any other write-back.
    Status kept;
    for (const auto& file : open) {
        if (const auto written = write_back(file, false); !written) {
            kept = io_error("写回 {} 失败: {}", file.ino, describe_errno(written.error()));
        }
    }
    std::unique_lock lock(mutex_);
    auto saved = checkpoint_locked();
    if (saved) {
        unlink((root_ / journal_file_name).c_str());
        saved = folder_lock::sync_folder(root_);
    }
    closed_ = true;
    // Opens that outlive the volume keep their buffers: emptied here, under each one's lock, which their reads and
    // writes take before they look at `closed_` again.
    std::vector<std::shared_ptr<FileBuffer>> buffers;
    for (const auto& [ino, found] : nodes_) {
        if (found->buffer) buffers.push_back(found->buffer);
    }
    for (const auto& file : open) buffers.push_back(file.buffer);
    lock.unlock();
    for (const auto& buffer : buffers) {
        const std::unique_lock emptied(buffer->mutex);
        buffer->content.clear();
    }
    lock.lock();
    nodes_.clear();
    folders_.clear();
    forget_cached_indexes_below(root_);
    key_ = Secret();
    if (!saved) return saved;
    return kept;
}

}  // namespace tavik::folder_lock::mount
