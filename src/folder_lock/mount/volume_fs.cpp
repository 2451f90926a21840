// The node table: nodes by inode number and blob id, their attributes, lookups, listings and the index of each
// folder as it is held and committed.

#include "folder_lock/mount/volume_fs_records.h"

namespace tavik::folder_lock::mount {

using namespace detail;

namespace {

// One process-wide number shared by the mounted volumes. It guards no other data, so relaxed loads
// and stores are enough.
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

Result<std::unique_ptr<VolumeFs>> VolumeFs::open(Secret key, fs::path root, uint32_t deepest,
                                                 std::chrono::milliseconds save_every) {
    TRY(replay_index_journal(key, root));
    // Blobs that an ended mount was building: the replay put in place those that a record names.
    for (const auto& name : TRY(TRY(FolderHandle::open(root)).names())) {
        if (is_staging_name(name)) unlink((root / name).c_str());
    }
    auto journal = TRY(IndexJournal::open(key, root));
    // The key, root and journal are moved into the volume here, so the replay, the sweep and the
    // journal's opening, which borrow the key or the root, have to come before this.
    std::unique_ptr<VolumeFs> volume(
        new VolumeFs(std::move(key), std::move(root), std::move(journal), deepest, save_every));
    // Started after construction, so the loop finds every member ready. The raw pointer stays good
    // when the unique_ptr is handed to the caller, since the object itself doesn't move.
    volume->checkpointer_ = std::jthread([raw = volume.get()](std::stop_token stop) {
        set_thread_name("tavik-fs-save");
        raw->checkpoint_loop(stop);
    });
    return volume;
}

VolumeFs::VolumeFs(Secret key, fs::path root, IndexJournal journal, uint32_t deepest,
                   std::chrono::milliseconds save_every)
    : key_(std::move(key)),
      root_(std::move(root)),
      deepest_(deepest),
      journal_(std::move(journal)),
      save_every_(save_every),
      reading_ahead_("tavik-fs-ahead", threads_reading_ahead) {
    // The root has no directory entry and goes by the empty id. That id is what ends the climbs in
    // cipher_path and depth_of, so no other folder may have it.
    auto node = std::make_unique<Node>();
    node->dir = true;
    node->lookups = 1;
    nodes_.emplace(root_ino, std::move(node));
    inos_.emplace("", root_ino);
    ids_.emplace(root_ino, "");
}

// A destructor can't hand back an error, so a failed save ends up in the log. A caller that needs
// the result calls close itself.
VolumeFs::~VolumeFs() {
    if (const auto closed = close(); !closed) logger.warn("关闭卷时保存失败 {}: {}", root_, closed.error().message());
}

VolumeFs::Node* VolumeFs::node(Ino ino) {
    const auto found = nodes_.find(ino);
    return found == nodes_.end() ? nullptr : found->second.get();
}

// A removed folder can still have a node, so it is told apart by its unlinked flag and answered
// with ENOENT, as an unknown number is. ENOTDIR is left for live files.
FsResult<VolumeFs::Node*> VolumeFs::folder_node(Ino ino) {
    auto* found = node(ino);
    if (found == nullptr || found->unlinked) return tl::unexpected(ENOENT);
    if (!found->dir) return tl::unexpected(ENOTDIR);
    return found;
}

fs::path VolumeFs::cipher_path(const Node& folder) const {
    // Joined as text once: joining paths level by level costs the square of the depth, at every request.
    std::vector<const std::string*> ids;
    // Climbs from the folder to the root, so the ids come deepest first and are joined in reverse:
    // for B inside A, ids holds B, A and the path ends in /A/B. A parent missing from nodes_ would
    // make at() throw, which is why forget keeps folder nodes.
    for (const Node* at = &folder; !at->id.empty(); at = nodes_.at(at->parent).get()) ids.push_back(&at->id);
    std::string path = root_.native();
    path.reserve(path.size() + ids.size() * (blob_id_length + 1));
    for (auto id = ids.rbegin(); id != ids.rend(); ++id) path.append("/").append(**id);
    return path;
}

uint32_t VolumeFs::depth_of(const Node& folder) const {
    uint32_t depth = 0;
    for (const Node* at = &folder; !at->id.empty(); at = nodes_.at(at->parent).get()) ++depth;
    return depth;
}

// A held index is preferred to the one on the disk, which may lack its latest changes. With a
// limit of 5, a folder whose one subfolder is empty gives 1 + 0 = 1; if that subfolder can't be
// read, it counts as 4 and the answer is 1 + 4 = 5, so the unknown depth reaches the caller as the
// full limit.
uint32_t VolumeFs::levels_below(const std::string& id, const fs::path& path, uint32_t limit) {
    if (limit == 0) return 0;
    std::vector<std::string> subfolders;
    const auto take = [&](const DirEntry& entry) {
        if (entry.k == DirEntryKind::Dir) subfolders.push_back(entry.i);
    };
    if (const auto held = folders_.find(id); held != folders_.end()) {
        held->second->each(take);
    } else if (auto read = load_dir_index(key_, path)) {
        std::ranges::for_each((*read)->e, take);
    } else {
        return limit;
    }
    uint32_t most = 0;
    for (const auto& subfolder : subfolders) {
        most = std::max(most, 1 + levels_below(subfolder, path / subfolder, limit - 1));
        if (most >= limit) break;
    }
    return most;
}

std::string VolumeFs::relative(const fs::path& path) const {
    const auto& text = path.native();
    const auto& root = root_.native();
    // The character after the prefix must be a slash, or a root /v/ab would also match /v/abc/x.
    // The quick way covers paths below the root; the root itself falls through and gives the empty
    // string.
    if (text.size() > root.size() && text.starts_with(root) && text[root.size()] == '/') {
        return text.substr(root.size() + 1);
    }
    return path.lexically_relative(root_) == "." ? std::string() : path.lexically_relative(root_).native();
}

// Loads an index at its first use and keeps it in folders_. The map holds it by unique_ptr, so a
// returned pointer outlasts later insertions. A failed load stores nothing, and the next call
// tries again.
FsResult<VolumeFs::Folder*> VolumeFs::folder_of(Node& folder) {
    if (const auto found = folders_.find(folder.id); found != folders_.end()) return found->second.get();
    auto index = load_dir_index_copy(key_, cipher_path(folder));
    if (!index) {
        logger.warn("读取目录索引失败 {}: {}", cipher_path(folder), index.error().message());
        return tl::unexpected(EIO);
    }
    return folders_.emplace(folder.id, std::make_unique<Folder>(std::move(*index))).first->second.get();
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

// Finds or makes the node of an entry. Id and kind are set once, while parent and name are
// refreshed at each call. It doesn't count a lookup; that is left to the caller.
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
    // The buffer comes after the entry because it may hold writes that the entry doesn't show yet:
    // with 10 bytes in the entry and 25 in the buffer, the size is 25. Its lock is taken under the
    // volume's mutex, in the order that mutex_ asks for.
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
        // Three subfolders give 5 links. An index that can't be read gives the bare 2 instead of
        // failing the whole request.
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
    // The name may belong to another object by now, so the id is compared before the entry is
    // changed.
    if (entry == nullptr || entry->i != folder.id) return;
    // Written down before the modification time moves, so that what accessed_ns gives now stays
    // the access time.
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

// The answer points into the held index, so it is good only while the mutex is held and the folder
// isn't changed. The id check keeps a stale name from giving another file's entry.
FsResult<const DirEntry*> VolumeFs::entry_of(const Node& node) {
    if (node.unlinked) return tl::unexpected(ENOENT);
    auto* parent = this->node(node.parent);
    if (parent == nullptr) return tl::unexpected(ENOENT);
    auto* folder = TRY(folder_of(*parent));
    const auto* entry = folder->find(node.name);
    if (entry == nullptr || entry->i != node.id) return tl::unexpected(ENOENT);
    return entry;
}

FsStatus VolumeFs::taking_changes() const {
    if (stopped_) return tl::unexpected(EIO);
    return {};
}

FsStatus VolumeFs::commit(Folder* folder, JournalRecord record) {
    return commit_all({folder}, std::move(record));
}

FsStatus VolumeFs::commit_all(const std::vector<Folder*>& folders, JournalRecord record, bool names_unwritten) {
    // Tests closed_ and not stopped_, so a record can still be appended after new changes are
    // being refused.
    if (closed_) return tl::unexpected(EIO);
    // A file without its blob is recorded as absent, so that a crash leaves no name for a blob that isn't there;
    // one that takes another file's name keeps it, and a replay that finds no blob for it sets the other one back.
    for (auto& step : record.steps) {
        if (step.put && !names_unwritten && unwritten_.contains(step.put->i)) step = del(step.d, step.put->n);
    }
    // Counted before the first append, so that room freed by the remover during the failed attempt
    // is noticed too. The append is tried again at most once.
    const auto removed = retiring_.removed();
    auto appended = journal_.append(record);
    if (!appended && out_of_space(appended.error())) {
        std::vector<std::string> committing;
        for (const auto& step : record.steps) {
            if (step.put) committing.push_back(step.put->i);
        }
        if (make_room_locked(removed, committing)) appended = journal_.append(record);
    }
    if (!appended) {
        if (out_of_space(appended.error())) {
            refused_for_room("写索引日志", errno_for(appended.error()));
        } else {
            logger.warn("写索引日志失败 {}: {}", root_, appended.error().message());
        }
        return tl::unexpected(errno_for(appended.error()));
    }
    // Reached only once the record is in the journal. change_attributes puts its entry into the
    // held index after this returns, so a refused record leaves that index as it was.
    for (auto* folder : folders) folder->dirty = true;
    unsaved_ = true;
    changed_.notify_all();
    return {};
}

// Builds a copy and leaves the held folder alone. If new file X without a blob was renamed over Y
// as "b", the copy lists "b" with Y's entry; if X replaced nothing, its name is left out.
DirIndex VolumeFs::saved_form(const Folder& folder, Ino folder_ino) const {
    DirIndex saved;
    saved.v = folder.version();
    saved.e.reserve(folder.size());
    std::optional<std::unordered_map<std::string_view, const DirEntry*>> replaced;
    folder.each([&](const DirEntry& entry) {
        if (!unwritten_.contains(entry.i)) {
            saved.e.push_back(entry);
            return;
        }
        if (!replaced) {
            replaced.emplace();
            for (const auto& object : retired_behind_) {
                if (object.entry && object.folder == folder_ino) replaced->emplace(object.replaced_by, &*object.entry);
            }
        }
        // Renamed over another file before its first write-back: until then the other one keeps the name.
        if (const auto found = replaced->find(entry.i); found != replaced->end()) {
            auto kept = *found->second;
            kept.n = entry.n;
            saved.e.push_back(std::move(kept));
        }
    });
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
    // One count for each successful lookup, given back through forget; while it is above zero,
    // forget keeps the node.
    ++found.lookups;
    return attributes_of(found, entry);
}

std::vector<VolumeFs::KnownNode> VolumeFs::known_nodes() {
    const std::lock_guard lock(mutex_);
    std::vector<KnownNode> known;
    known.reserve(nodes_.size());
    for (const auto& [ino, node] : nodes_) {
        known.push_back({ino, node->parent, node->unlinked || ino == root_ino ? std::string() : node->name});
    }
    return known;
}

void VolumeFs::forget(Ino ino, uint64_t count) {
    const std::lock_guard lock(mutex_);
    auto* found = node(ino);
    if (found == nullptr || ino == root_ino) return;
    // Clamped because the count is unsigned: forgetting 5 of 3 lookups leaves 0 instead of
    // wrapping to a huge number that would hold the node for good.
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
    // The size goes first and outside the lock, since open_file takes the mutex, which isn't
    // recursive. Should the second half fail, the new size stands.
    if (change.size) {
        if (file != nullptr && file->buffer) {
            TRY(resize(*file, *change.size));
        } else {
            auto opened = TRY(open_file(ino, false));
            auto resized = resize(opened, *change.size).and_then([&] { return write_back(opened, false); });
            // Released before either result is looked at, so that a failed resize or write-back
            // doesn't leave the file open.
            auto released = release(opened);
            TRY(resized);
            TRY(released);
        }
    }
    if (change.modified || change.accessed || change.mode) {
        const std::lock_guard lock(mutex_);
        TRY(taking_changes());
        auto* found = node(ino);
        if (found == nullptr) return tl::unexpected(ENOENT);
        const auto now = now_ns();
        if (ino == root_ino) {
            if (change.modified) root_times_.modified = *change.modified;
            if (change.accessed) root_times_.accessed = *change.accessed;
            if (change.mode) root_mode_ = *change.mode & permission_bits;
            root_times_.changed = now;
        } else if (!found->unlinked) {
            // Worked on as a copy, so that an error before the put below leaves the held entry
            // unchanged.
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
        // Also done for an unlinked file, whose open buffer is the one place left for its time.
        // Without this, attributes_of would go on showing the buffer's older time over the one
        // just set.
        if (found->buffer && change.modified) {
            const std::unique_lock buffer_lock(found->buffer->mutex);
            found->buffer->modified = *change.modified;
        }
    }
    // The lock above has ended with its block, as attributes takes the mutex itself.
    return attributes(ino);
}

FsResult<std::vector<ListedEntry>> VolumeFs::list(Ino folder_ino) {
    const std::lock_guard lock(mutex_);
    auto* folder_node = TRY(this->folder_node(folder_ino));
    auto* folder = TRY(folder_of(*folder_node));
    std::vector<ListedEntry> entries;
    entries.reserve(folder->size());
    folder->each([&](const DirEntry& entry) {
        // Gives out a number without making a node or counting a lookup, so listed entries need no
        // forget. A later lookup finds the same number through ino_for.
        entries.push_back({entry.n, ino_for(entry.i), entry.k == DirEntryKind::Dir});
    });
    return entries;
}

// Walks the whole tree with the mutex held, so other requests that need it wait. Files of 10 and
// 20 bytes beside a subfolder holding 5 give 35. Sizes come from the entries, not from open
// buffers, and a folder that can't be read adds nothing.
uint64_t VolumeFs::used_bytes() {
    const std::lock_guard lock(mutex_);
    const auto walk = [&](const auto& self, const std::string& id, const fs::path& path) -> uint64_t {
        DirIndex copy;
        if (const auto held = folders_.find(id); held != folders_.end()) {
            copy = held->second->copy();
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
    // Collects names from the deepest up and joins them in reverse: the node of b in a, with the
    // name "c", gives "/a/b/c". The root, or an unknown number without a name, gives "/".
    for (auto* at = node(ino); at != nullptr && at->parent != 0 && !at->id.empty(); at = node(at->parent)) {
        names.push_back(at->name);
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) path.append("/").append(*it);
    return path.empty() ? "/" : path;
}

}  // namespace tavik::folder_lock::mount
