#include "file_lock/disk_room.h"

#include "archive/extraction.h"
#include "archive/output_guard.h"

namespace tavik::file_lock {
namespace {

/// Between two looks at the disk, and what a streaming sink holds before it writes: the floor keeps both free.
constexpr uint64_t look_every = 1 << 20;
constexpr uint64_t held_back = 1 << 20;
constexpr uint64_t margin = look_every + held_back;

}  // namespace

Status require_room(const fs::path& folder, uint64_t bytes, std::string_view act) {
    return archive::require_room(folder, bytes, margin, fmt::format("{}后有 {}", act, archive::size_text(bytes)));
}

Status FloorGuardedSink::write(std::string_view bytes) {
    if (!looked_ || unlooked_ >= look_every) {
        const auto room = archive::room_of(folder_);
        if (room && room->available < room->floor() + margin) {
            return custom_error("{} 所在的磁盘快满了（只剩 {}），已停止{}", folder_,
                                archive::size_text(room->available), act_);
        }
        looked_ = true;
        unlooked_ = 0;
    }
    unlooked_ += bytes.size();
    return sink_.write(bytes);
}

}  // namespace tavik::file_lock
