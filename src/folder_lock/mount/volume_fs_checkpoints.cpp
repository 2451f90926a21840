// The checkpointer: every two seconds the changed indexes are saved while changes go on into a new journal, and
// closing stops taking changes, writes back what is open, saves and wipes what is held.

#include "folder_lock/mount/volume_fs_records.h"

namespace tavik::folder_lock::mount {

using namespace detail;

Status VolumeFs::checkpoint() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !saving_; });
    return checkpoint_locked();
}

Status VolumeFs::checkpoint_locked() {
    // The indexes and the journal's end name blobs and cipher folders: those are made durable first.
    if (const auto named = sync_named_locked(); !named) return os_error(named.error());
    if (!unsaved_ && !journal_.has_sealed()) return {};
    for (auto& [id, folder] : folders_) {
        if (!folder->dirty) continue;
        const auto ino = inos_.find(id);
        const auto* folder_node = ino == inos_.end() ? nullptr : node(ino->second);
        if (folder_node == nullptr || folder_node->unlinked) continue;
        TRY(save_dir_index(key_, cipher_path(*folder_node), saved_form(*folder, ino->second)));
        folder->dirty = false;
    }
    // No saved index names what was retired, and the journal that retired it is still there until the reset.
    remove_retired();
    TRY(journal_.reset());
    unsaved_ = false;
    return {};
}

void VolumeFs::save_in_background(std::unique_lock<std::mutex>& lock) {
    // What the records name is synced first, mostly while the program's requests go on.
    if (const auto named = sync_named(lock); !named) {
        logger.warn("保存目录索引失败 {}: {}", root_, describe_errno(named.error()));
        return;
    }
    // After a failed save the sealed journal is still there: save everything, holding off changes.
    if (journal_.has_sealed()) {
        if (const auto saved = checkpoint_locked(); !saved) {
            logger.warn("保存目录索引失败 {}: {}", root_, saved.error().message());
        }
        return;
    }
    std::vector<std::pair<std::string, Ino>> saving;
    std::vector<DirIndex> copies;
    for (auto& [id, folder] : folders_) {
        if (!folder->dirty) continue;
        const auto ino = inos_.find(id);
        const auto* folder_node = ino == inos_.end() ? nullptr : node(ino->second);
        if (folder_node == nullptr || folder_node->unlinked) continue;
        saving.emplace_back(id, ino->second);
        copies.push_back(saved_form(*folder, ino->second));
    }
    if (const auto sealed = journal_.seal(); !sealed) {
        logger.warn("保存目录索引失败 {}: {}", root_, sealed.error().message());
        return;
    }
    // The sealed journal is on the disk, after what its records name: what they retired can go.
    remove_retired();
    for (const auto& [id, path] : saving) folders_.at(id)->dirty = false;
    unsaved_ = false;
    // The indexes as they were at the seal are saved while changes go on into the new journal.
    saving_ = true;
    lock.unlock();
    Status saved;
    for (size_t i = 0; i < saving.size() && saved; ++i) {
        // Found where it is now, under the lock, as folders move while the save runs; the descriptor follows a move
        // that comes during the write.
        lock.lock();
        const auto* held = node(saving[i].second);
        auto folder =
            held == nullptr || held->unlinked ? std::nullopt : std::optional(FolderHandle::open(cipher_path(*held)));
        lock.unlock();
        if (folder) saved = *folder ? save_dir_index_in(key_, **folder, copies[i]) : Status(fail(folder->error()));
    }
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
        changed_.wait_for(lock, stop, save_every_, [] { return false; });
        save_in_background(lock);
    }
}

Status VolumeFs::close() {
    std::vector<OpenFile> open;
    {
        // Stopped before anything is written back, and so before any buffer is emptied: a write answered after
        // the write-back began would be lost with its buffer. Under the mutex, so that no change of the tree and no
        // new file comes between the stop and the buffers taken here.
        const std::lock_guard lock(mutex_);
        if (closed_) return {};
        stopped_ = true;
        for (const auto& [ino, found] : nodes_) {
            if (found->buffer) open.push_back({ino, found->buffer});
        }
    }
    if (checkpointer_.joinable()) {
        checkpointer_.request_stop();
        checkpointer_.join();
    }
    reading_ahead_.stop();
    // A lazy unmount leaves opens that never end: what they wrote is kept like any other write-back, and their
    // writes from now on fail.
    Status kept;
    for (const auto& file : open) {
        if (const auto written = write_back(file, false); !written) {
            kept = io_error("写回 {} 失败: {}", file.ino, describe_errno(written.error()));
        }
    }
    std::unique_lock lock(mutex_);
    auto saved = checkpoint_locked();
    // Nothing of ours touches the volume once it is closed: a lock run may walk it next.
    if (saved) {
        remove_all_retired();
    } else {
        retiring_.finish();
    }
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
    unsynced_.clear();
    unsynced_folders_.clear();
    forget_cached_indexes_below(root_);
    key_ = Secret();
    if (!saved) return saved;
    return kept;
}

}  // namespace tavik::folder_lock::mount
