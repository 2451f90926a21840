// Open files: their one buffer, reads that open the blob's chunks as they reach them, writes, and the write-back
// that seals a fresh blob and puts it beside the file's blob under an id of its own, or appends to the file's blob
// what a file that only grew added.

#include "folder_lock/mount/volume_fs_records.h"

namespace tavik::folder_lock::mount {

using namespace detail;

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
        const auto named = undurable_.find(node.id);
        const auto record = named == undurable_.end() ? 0 : named->second;
        lock.unlock();
        auto buffer = std::make_shared<FileBuffer>();
        const auto opened = open_blob(blob, expected, record, buffer->content);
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

Status VolumeFs::open_blob(const fs::path& blob, uint64_t expected, uint64_t record, FileContent& into) const {
    // For writing too, so that a write-back may append to it; read only where the volume allows no more.
    auto file = open_file_deep(blob, O_RDWR);
    if (!file && file.error().kind != ErrorKind::NotFound) file = open_file_deep(blob, O_RDONLY);
    // A file whose program ended between its creation and its first write-back: empty, as it was created.
    if (!file && file.error().kind == ErrorKind::NotFound && expected == 0) return {};
    if (!file) return fail(file.error());
    return into.open_blob(key_, std::move(*file), expected, record);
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
        // The close empties the buffer under its lock: what a read meets then is no end of the file.
        if (closed_) return tl::unexpected(EIO);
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

FsResult<size_t> VolumeFs::try_write(const OpenFile& file, uint64_t offset, std::string_view bytes) {
    if (!file.buffer) return tl::unexpected(EISDIR);
    if (offset > largest_file || bytes.size() > largest_file - offset) return tl::unexpected(EFBIG);
    TRY(taking_changes());
    touch_fs_activity();
    auto& buffer = *file.buffer;
    const std::unique_lock lock(buffer.mutex);
    // Checked again under the buffer's lock, which the close's write-back takes after the stop: a write that got
    // the lock first is in what it writes back, and one that gets it later is refused.
    TRY(taking_changes());
    if (const auto written = buffer.content.write(key_, root_, offset, bytes, durable_through_); !written) {
        if (!out_of_space(written.error())) {
            logger.warn("folder_lock vfs 操作失败: 写入 {} 失败: {}", file.ino, written.error().message());
        }
        return tl::unexpected(errno_for(written.error()));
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
    TRY(taking_changes());
    if (const auto resized = buffer.content.resize(size); !resized) {
        logger.warn("folder_lock vfs 操作失败: 截断 {} 失败: {}", file.ino, resized.error().message());
        return tl::unexpected(EIO);
    }
    buffer.dirty = true;
    buffer.modified = now_ns();
    return {};
}

FsStatus VolumeFs::try_write_back(const OpenFile& file, bool durable) {
    // What the close writes back after the stop is not made durable: an fsync then would promise what isn't so.
    if (durable) TRY(taking_changes());
    if (!file.buffer) return durable ? sync_folder() : FsStatus();
    auto& buffer = *file.buffer;
    const std::lock_guard one_at_a_time(buffer.writing_back);
    bool unchanged = false;
    {
        const std::shared_lock lock(buffer.mutex);
        unchanged = !buffer.dirty && !buffer.without_blob;
    }
    // Synced without the buffer's lock: a change of attributes takes the volume's lock first, then the buffer's.
    // What an earlier write-back of the file left unsynced, through any descriptor, is synced now.
    if (unchanged) return durable ? sync_folder() : FsStatus();
    // An append to the file's own blob that a write into what it held overtook is begun again, as a fresh blob.
    auto written = write_back_once(file, durable);
    if (written == WriteBack::BeginAnew) written = write_back_once(file, durable);
    if (!written) return tl::unexpected(written.error());
    if (*written == WriteBack::BeginAnew) return tl::unexpected(EIO);
    if (*written == WriteBack::NameGone) return {};
    if (durable) return sync_folder();
    return {};
}

FsResult<VolumeFs::WriteBack> VolumeFs::write_back_once(const OpenFile& file, bool durable) {
    auto& buffer = *file.buffer;
    bool first = false;
    {
        const std::shared_lock lock(buffer.mutex);
        first = buffer.without_blob;
    }
    std::string id;
    fs::path place;
    {
        const std::lock_guard lock(mutex_);
        auto* found = node(file.ino);
        if (found == nullptr) return tl::unexpected(ENOENT);
        if (found->unlinked) return WriteBack::NameGone;  // Nothing keeps what it held.
        id = found->id;
        // A new file has no blob to keep until the record is there: its first one is written in place.
        place = first ? cipher_path(*nodes_.at(found->parent)) / id : next_staging_path(root_);
    }
    // Empty when the new chunks go on the file's own blob.
    std::optional<fs::path> staging;
    {
        const std::unique_lock lock(buffer.mutex);
        if (closed_) return tl::unexpected(EIO);
        auto begun = buffer.content.begin_write_back(key_, place, durable_through_);
        if (!begun) {
            if (!out_of_space(begun.error())) {
                logger.warn("folder_lock vfs 操作失败: 写回 {} 失败: {}", place, begun.error().message());
            }
            return tl::unexpected(errno_for(begun.error()));
        }
        staging = std::move(*begun);
    }
    const auto where = staging.value_or(fs::path(id));
    Result<uint64_t> sealed;
    bool anew = false;
    uint64_t size = 0;
    std::optional<int64_t> modified;
    {
        // Writers wait while the rest is sealed; readers don't.
        const std::shared_lock lock(buffer.mutex);
        anew = buffer.content.must_begin_anew();
        modified = buffer.modified;
        size = buffer.content.size();
        if (!anew) sealed = buffer.content.seal_rest(durable);
    }
    FsResult<uint64_t> committed;
    if (anew) {
        committed = tl::unexpected(EIO);
    } else if (sealed) {
        committed = commit_blob(file.ino, id, staging, size, modified, durable);
    } else {
        if (!out_of_space(sealed.error())) {
            logger.warn("folder_lock vfs 操作失败: 写回 {} 失败: {}", where, sealed.error().message());
        }
        committed = tl::unexpected(errno_for(sealed.error()));
    }
    {
        const std::unique_lock lock(buffer.mutex);
        buffer.content.finish_write_back(committed.has_value(), committed.value_or(0));
        if (anew) return WriteBack::BeginAnew;
        if (!committed) return tl::unexpected(committed.error());
        if (buffer.content.version() == *sealed) buffer.dirty = false;
        buffer.without_blob = false;
    }
    return WriteBack::Done;
}

FsResult<uint64_t> VolumeFs::commit_blob(Ino ino, const std::string& id, const std::optional<fs::path>& staging,
                                         uint64_t size, std::optional<int64_t> modified, bool synced) {
    const std::lock_guard lock(mutex_);
    auto* found = node(ino);
    const auto* current = found == nullptr ? nullptr : entry_of(*found).value_or(nullptr);
    if (current == nullptr) {
        if (staging) unlink_deep(*staging);
        return 0;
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
    // A new file's first blob, and chunks appended to the file's own blob, which its record names at the size it had:
    // the record only gives it the new size, once they are written (and synced, for an fsync).
    if (!staging || *staging == folder_path / id) {
        if (auto committed = commit(folder, {{put(folder_text, after)}}); !committed) {
            still_unwritten();
            return tl::unexpected(committed.error());
        }
        folder->put(std::move(after));
        // Appended to, it still holds the version that a sync covered.
        unsynced_[id] = {++changes_, found->parent, synced, !staging};
        undurable_[id] = changes_;
        note_folder_changed(found->parent);
        return changes_;
    }
    // A rewrite never replaces the blob that the saved index or a record already on the disk may name: the new
    // version takes a blob id of its own, and the old blob stays until a sync has made this record durable. Renamed
    // over the old blob instead, a commit of the disk between the rename and the record's sync would leave a blob
    // that no index or record describes.
    const auto fresh = new_blob_id();
    after.i = fresh;
    const auto old_blob = relative(folder_path / id);
    // The record names the staged blob: a program that ends before the rename has it renamed at the next mount.
    if (auto committed = commit(folder, {{move_object(relative(*staging), relative(folder_path / fresh)),
                                          put(folder_text, after), remove_object(old_blob)}});
        !committed) {
        still_unwritten();
        return tl::unexpected(committed.error());
    }
    if (rename_deep(*staging, folder_path / fresh) != 0) {
        const int error = errno;
        still_unwritten();
        // Say that the old blob stands, before the staging file that the record names goes.
        (void)commit(folder, {{put(folder_text, before)}});
        unlink_deep(*staging);
        logger.warn("folder_lock vfs 操作失败: 写回 {} 失败: {}", folder_path / fresh, describe_errno(error));
        return tl::unexpected(EIO);
    }
    folder->put(std::move(after));
    inos_.erase(id);
    inos_.emplace(fresh, ino);
    ids_[ino] = fresh;
    found->id = fresh;
    unsynced_[fresh] = {++changes_, found->parent, synced};
    undurable_.erase(id);
    undurable_[fresh] = changes_;
    const auto record = changes_;
    note_folder_changed(found->parent);
    // A version that no sync covered was never promised: the one before it, which a sync did cover, is what a power
    // loss falls back to, and is kept until this one is synced.
    const auto unsynced = unsynced_.find(id);
    const bool never_promised = unsynced != unsynced_.end() && !unsynced->second.appended;
    if (unsynced != unsynced_.end()) unsynced_.erase(unsynced);
    if (never_promised) {
        remove_object_now(folder_path / id, false);
    } else {
        retire(found->parent, id, false);
    }
    return record;
}

FsStatus VolumeFs::release(OpenFile& file) {
    FsStatus written;
    if (file.buffer) {
        written = write_back(file, false);
        if (!written && !out_of_room(written.error())) {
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

namespace {
/// Past this many blobs and folders to sync, one sync of the file system is cheaper than one sync each.
constexpr size_t syncs_one_by_one = 32;
}  // namespace

struct VolumeFs::Pending {
    struct Blob {
        std::string id;
        uint64_t change = 0;
        UniqueFd file;
        bool data_synced = false;
    };
    struct Place {
        Ino ino = 0;
        uint64_t change = 0;
        UniqueFd folder;
    };
    std::vector<Blob> blobs;
    std::vector<Place> folders;
    int failed = 0;  ///< What kept one from being opened: it stays noted.

    bool empty() const { return blobs.empty() && folders.empty() && failed == 0; }
};

void VolumeFs::note_folder_changed(Ino folder) {
    unsynced_folders_[folder] = ++changes_;
}

VolumeFs::Pending VolumeFs::take_pending(size_t most) {
    Pending pending;
    // Opened under the mutex, so that a rename doesn't move a blob or a folder away meanwhile; synced after.
    for (auto mark = unsynced_.begin(); mark != unsynced_.end() && pending.blobs.size() < most;) {
        const auto* folder = node(mark->second.folder);
        if (folder == nullptr || folder->unlinked) {
            mark = unsynced_.erase(mark);
            continue;
        }
        auto opened = open_file_deep(cipher_path(*folder) / mark->first, O_RDONLY);
        if (!opened && opened.error().kind == ErrorKind::NotFound) {
            // Gone: nothing names it any more.
            mark = unsynced_.erase(mark);
            continue;
        }
        if (!opened) {
            logger.warn("folder_lock vfs 操作失败: 同步 {} 失败: {}", cipher_path(*folder) / mark->first,
                        opened.error().message());
            pending.failed = EIO;
            break;
        }
        pending.blobs.push_back({mark->first, mark->second.change, std::move(*opened), mark->second.data_synced});
        // Its folder's entry of it is synced with the folders below.
        if (!unsynced_folders_.contains(mark->second.folder)) note_folder_changed(mark->second.folder);
        ++mark;
    }
    for (auto mark = unsynced_folders_.begin(); mark != unsynced_folders_.end() && pending.folders.size() < most;) {
        const auto* folder = node(mark->first);
        if (folder == nullptr || folder->unlinked) {
            mark = unsynced_folders_.erase(mark);
            continue;
        }
        UniqueFd opened(open_deep(cipher_path(*folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!opened && errno == ENOENT) {
            mark = unsynced_folders_.erase(mark);
            continue;
        }
        if (!opened) {
            pending.failed = errno;
            break;
        }
        pending.folders.push_back({mark->first, mark->second, std::move(opened)});
        ++mark;
    }
    return pending;
}

FsStatus VolumeFs::sync_pending(Pending& pending) {
    if (pending.failed != 0) return tl::unexpected(pending.failed);
    // Every blob's write-out is started before the first is waited for: the disk takes them together.
    for (const auto& blob : pending.blobs) {
        if (!blob.data_synced) (void)sync_file_range(blob.file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    // Many at once (a tree unpacked, a build) are made durable by one sync of the volume's file system: a sync per
    // file flushes the disk's cache once per file, which costs more than the writing did.
    if (pending.blobs.size() + pending.folders.size() > syncs_one_by_one) {
        const int any = pending.blobs.empty() ? pending.folders.front().folder.get() : pending.blobs.front().file.get();
        if (syncfs(any) != 0) return tl::unexpected(errno);
        return {};
    }
    for (const auto& blob : pending.blobs) {
        if (!blob.data_synced && fdatasync(blob.file.get()) != 0) return tl::unexpected(errno);
    }
    for (const auto& folder : pending.folders) {
        if (fsync(folder.folder.get()) != 0) return tl::unexpected(errno);
    }
    return {};
}

void VolumeFs::settle(const Pending& pending) {
    // A change that came during the sync is still to be synced.
    for (const auto& blob : pending.blobs) {
        if (const auto mark = unsynced_.find(blob.id); mark != unsynced_.end() && mark->second.change == blob.change) {
            unsynced_.erase(mark);
        }
    }
    for (const auto& folder : pending.folders) {
        if (const auto mark = unsynced_folders_.find(folder.ino);
            mark != unsynced_folders_.end() && mark->second == folder.change) {
            unsynced_folders_.erase(mark);
        }
    }
}

namespace {
/// Descriptors held at once by one round of syncs.
constexpr size_t syncs_per_round = 256;
/// What may be left for the last round, which holds the mutex.
constexpr size_t left_for_the_held_round = 16;
constexpr int rounds_without_the_mutex = 32;
}  // namespace

FsStatus VolumeFs::sync_named_locked() {
    while (!unsynced_.empty() || !unsynced_folders_.empty()) {
        auto pending = take_pending(syncs_per_round);
        if (pending.empty()) break;
        TRY(sync_pending(pending));
        settle(pending);
    }
    return {};
}

FsStatus VolumeFs::sync_named(std::unique_lock<std::mutex>& lock) {
    // Without the mutex while the program's requests go on, for as long as that leaves less each round; what came
    // meanwhile is synced holding it, so that nothing new is named before the record's sync.
    for (int round = 0; round < rounds_without_the_mutex; ++round) {
        if (unsynced_.empty() && unsynced_folders_.empty()) return {};
        if (round > 0 && unsynced_.size() + unsynced_folders_.size() <= left_for_the_held_round) break;
        auto pending = take_pending(syncs_per_round);
        lock.unlock();
        auto synced = sync_pending(pending);
        lock.lock();
        TRY(synced);
        settle(pending);
    }
    return sync_named_locked();
}

FsStatus VolumeFs::sync_records(std::unique_lock<std::mutex>& lock) {
    TRY(sync_named(lock));
    if (const auto synced = journal_.sync(); !synced) return tl::unexpected(errno_for(synced.error()));
    // Every record so far is on the disk, with what it names: their blobs may be appended to.
    durable_through_ = changes_;
    undurable_.clear();
    remove_retired();
    return {};
}

FsStatus VolumeFs::sync_folder() {
    std::unique_lock lock(mutex_);
    return sync_records(lock);
}

}  // namespace tavik::folder_lock::mount
