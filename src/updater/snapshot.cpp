/*
 * Clears what a download left in the snapshot, and turns a snapshot into the tray's update item.
 */
#include "updater/snapshot.h"

namespace tavik::updater {

// version, body, restored and the check fields stay, so the release that was found can still be
// shown.
void Snapshot::reset_to_available() {
    phase = UpdatePhase::Available;
    downloaded = total = speed = 0;
    source = std::nullopt;
    source_index = std::nullopt;
    notice = std::nullopt;
    error = std::nullopt;
    failures.clear();
}

std::optional<desktop::UpdateItem> tray_update_label(const Snapshot& snapshot) {
    // With a total of 0 there is no percentage and no division. The minimum keeps the figure at
    // 100 or below: 50 of 200 gives 25%, 210 of 200 gives 100%.
    const auto percent =
        snapshot.total == 0 ? std::string()
                            : fmt::format(" {}%", std::min(snapshot.downloaded, snapshot.total) * 100 / snapshot.total);
    switch (snapshot.phase) {
        case UpdatePhase::Downloading:
            return desktop::UpdateItem{fmt::format("正在下载更新{}", percent), false};
        case UpdatePhase::Paused:
            return desktop::UpdateItem{fmt::format("更新下载已暂停{}，继续…", percent), true};
        case UpdatePhase::Verifying:
            return desktop::UpdateItem{"正在校验更新包…", false};
        case UpdatePhase::Ready:
            return desktop::UpdateItem{fmt::format("重启更新到 {}", snapshot.version.value_or("新版本")), true};
        case UpdatePhase::Error:
            return desktop::UpdateItem{"更新下载失败，查看…", true};
        // Idle, Checking, Available and Installing show no item.
        default:
            return std::nullopt;
    }
}

}  // namespace tavik::updater
