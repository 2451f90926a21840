/*
 * Joins the updater and the tray menu in both directions through two signal connections, which are
 * handed to the caller to keep.
 */
#include "updater/tray.h"

#include "base/log.h"

namespace tavik::updater {
namespace {

constexpr Logger logger{"tavik_lib::tray"};

}  // namespace

std::vector<Connection> connect_tray(desktop::TrayMenu& tray, Updater& updater, const Events& events, TaskPool& pool) {
    std::vector<Connection> listening;
    listening.push_back(updater.changed.connect(
        [&tray](const Snapshot& snapshot) { tray.set_update_item(tray_update_label(snapshot)); }));
    listening.push_back(tray.update_chosen.connect([&updater, &events, &pool] {
        if (updater.state().phase == UpdatePhase::Ready) return events.emit("tray:install-update");
        // start waits for the operation lock, which a running check holds through its network
        // requests, so it's called on the pool and not in the tray's callback.
        pool.spawn([&updater](std::stop_token) {
            if (const auto started = updater.start(); !started) {
                logger.warn("[updater] 托盘重试下载失败：{}", started.error().text);
            }
        });
    }));
    return listening;
}

}  // namespace tavik::updater
