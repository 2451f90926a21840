/*
 * Binds the download commands to one `Downloads`, with a thin handler for each. The handlers
 * capture it by reference, so it must outlive the table's use of them.
 */
#include <array>

#include "browser/downloads/downloads.h"

namespace tavik::browser {

void register_download_commands(CommandTable& table, Downloads& downloads) {
    table.sync("browser_downloads_list", {}, [&](CallingWindow) {
        auto items = downloads.list();
        // The page gets the records in the reverse of the order in which `list` returns them.
        std::ranges::reverse(items);
        return items;
    });
    const std::array<std::pair<const char*, Downloads::Action>, 3> actions{
        {{"browser_download_pause", Downloads::Action::Pause},
         {"browser_download_resume", Downloads::Action::Resume},
         {"browser_download_cancel", Downloads::Action::Cancel}}};
    // Not a structured binding: clang 14 can't capture one.
    for (const auto& entry : actions) {
        // Copied out of the entry because the handler outlives `actions`, which ends with this
        // function.
        const auto* name = entry.first;
        const auto action = entry.second;
        table.sync(name, {"id"},
                   [&downloads, action](uint64_t id, CallingWindow) { return downloads.control(id, action); });
    }
    table.sync("browser_download_open", {"id"}, [&](uint64_t id, CallingWindow) { return downloads.open(id); });
    table.sync("browser_download_reveal", {"id"}, [&](uint64_t id, CallingWindow) { return downloads.reveal(id); });
    table.sync("browser_download_remove", {"ids"},
               [&](std::vector<uint64_t> ids, CallingWindow) { downloads.remove(std::move(ids)); });
    // Clearing is the same `remove`, with `nullopt` in place of chosen ids.
    table.sync("browser_downloads_clear", {}, [&](CallingWindow) { downloads.remove(std::nullopt); });
}

}  // namespace tavik::browser
