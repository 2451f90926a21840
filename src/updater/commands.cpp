/*
 * Binds the updater's operations to command names, each handler forwarding to one Updater method.
 */
#include "updater/commands.h"

namespace tavik::updater {

void register_updater_commands(CommandTable& table, Updater& updater) {
    // The handlers hold the updater by reference, so it must outlive the table. Only this one
    // takes an argument and a stop token.
    table.async("updater_check", {"autoDownload"},
                [&](bool auto_download, std::stop_token stop) { return updater.check(auto_download, stop); });
    table.sync("updater_state", {}, [&] { return updater.state(); });
    table.async("updater_start", {}, [&] { return updater.start(); });
    table.async("updater_pause", {}, [&] { return updater.pause(); });
    table.async("updater_cancel", {}, [&] { return updater.cancel(); });
    table.async("updater_install", {}, [&] { return updater.install(); });
}

}  // namespace tavik::updater
