// Room on a nearly full disk. What a removal or a rename over a file retires holds its room until a sync lets it go:
// a write refused for want of room first gets that room back (the sync, then the removal, waited for) and tries
// again, and is refused only when the disk is really full, with one line in the log and not one a write.

#include "folder_lock/mount/volume_fs_records.h"

namespace tavik::folder_lock::mount {

using namespace detail;

FsResult<size_t> VolumeFs::write(const OpenFile& file, uint64_t offset, std::string_view bytes) {
    const auto removed = retiring_.removed();
    auto written = try_write(file, offset, bytes);
    if (!written && out_of_room(written.error()) && make_room(removed)) {
        if (file.buffer) {
            const std::unique_lock lock(file.buffer->mutex);
            file.buffer->content.room_made();
        }
        written = try_write(file, offset, bytes);
    }
    if (!written) {
        refused_for_room("写入", written.error());
    } else if (out_of_room_.load(std::memory_order_relaxed)) {
        out_of_room_ = false;
    }
    return written;
}

FsStatus VolumeFs::write_back(const OpenFile& file, bool durable) {
    const auto removed = retiring_.removed();
    auto written = try_write_back(file, durable);
    // A failed write-back dropped what it had staged, and kept the file's content: it may try again.
    if (!written && out_of_room(written.error()) && make_room(removed)) written = try_write_back(file, durable);
    if (!written) refused_for_room("写回", written.error());
    return written;
}

bool VolumeFs::make_room(uint64_t removed_before) {
    const std::lock_guard lock(mutex_);
    return make_room_locked(removed_before, {});
}

bool VolumeFs::make_room_locked(uint64_t removed_before, const std::vector<std::string>& committing) {
    if (retired_count() > 0 && sync_named_locked() && journal_.sync()) {
        remove_all_retired(committing);
    } else {
        retiring_.finish();
    }
    return retiring_.removed() > removed_before;
}

void VolumeFs::refused_for_room(const char* what, int error) {
    if (!out_of_room(error) || out_of_room_.exchange(true)) return;
    logger.warn("{} 所在的磁盘已满，{}被拒绝（{}）；在写入重新成功之前不再逐次记录", root_, what,
                describe_errno(error));
}

}  // namespace tavik::folder_lock::mount
