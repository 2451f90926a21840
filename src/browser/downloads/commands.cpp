#include "browser/browser.h"

namespace tavik::browser {

void register_download_commands(CommandTable& table, Browser& browser) {
    table.sync("browser_downloads_list", {}, [&](CallingWindow) {
        auto items = browser.downloads_list();
        std::ranges::reverse(items);
        return items;
    });
    const std::array<std::pair<const char*, Browser::DownloadAction>, 3> actions{
        {{"browser_download_pause", Browser::DownloadAction::Pause},
         {"browser_download_resume", Browser::DownloadAction::Resume},
         {"browser_download_cancel", Browser::DownloadAction::Cancel}}};
    // Not a structured binding: clang 14 can't capture one.
    for (const auto& entry : actions) {
        const auto* name = entry.first;
        const auto action = entry.second;
        table.sync(name, {"id"},
                   [&browser, action](uint64_t id, CallingWindow) { return browser.control_download(id, action); });
    }
    table.sync("browser_download_open", {"id"}, [&](uint64_t id, CallingWindow) { return browser.open_download(id); });
    table.sync("browser_download_reveal", {"id"},
               [&](uint64_t id, CallingWindow) { return browser.reveal_download(id); });
    table.sync("browser_download_remove", {"ids"},
               [&](std::vector<uint64_t> ids, CallingWindow) { browser.remove_downloads(std::move(ids)); });
    table.sync("browser_downloads_clear", {}, [&](CallingWindow) { browser.remove_downloads(std::nullopt); });
}

}  // namespace tavik::browser
