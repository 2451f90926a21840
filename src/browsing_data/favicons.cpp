/*
 * Keeps site icons in two places: a database table keyed by host, which store fills and data_urls
 * reads back, and the icon state of open tabs, which set_live writes and live collects. Neither
 * place feeds the other here. Tab state is reached through `with`, and live takes a copy out of
 * it.
 */
#include "browsing_data/favicons.h"

#include "browsing_data/icons.h"

namespace tavik::browsing_data {

Result<uint64_t> FaviconStore::store(const std::vector<IconEntry>& entries, bool replace, int64_t now) {
    if (entries.empty()) return 0;
    const std::string_view verb = replace ? "INSERT OR REPLACE" : "INSERT OR IGNORE";
    const auto sql =
        fmt::format("{} INTO browser_favicons (host, mime, data, updated_at) VALUES (?1, ?2, ?3, ?4)", verb);
    return db_.transaction([&]() -> Result<uint64_t> {
        uint64_t changed = 0;
        for (const auto& entry : entries) {
            // An ignored insert changes no row: without `replace`, three entries of which one host
            // is already stored add 2.
            changed +=
                static_cast<uint64_t>(TRY(db_.execute(sql, {entry.host, entry.mime, store::Blob{entry.data}, now})));
        }
        return changed;
    });
}

Result<IconAddresses> FaviconStore::data_urls() const {
    IconAddresses icons;
    TRY(db_.for_each("SELECT host, data FROM browser_favicons ORDER BY host", {}, [&](store::Row& row) {
        // Columns are taken in the order of the SELECT, so the host must be read before the data,
        // even for a row that is then left out.
        auto host = row.next<std::string>();
        if (auto address = favicon_data_url(row.next<std::string>()))
            icons.emplace(std::move(host), std::move(*address));
    }));
    return icons;
}

void FaviconStore::set_live(const FaviconPayload& payload) {
    if (auto tab = tabs_.open(payload.tab_id)) tab->icon.with([&](browser::IconState& icon) { icon.live = payload; });
}

std::vector<FaviconPayload> FaviconStore::live(const std::vector<uint64_t>& tabs) const {
    std::vector<FaviconPayload> found;
    for (auto id : tabs) {
        const auto tab = tabs_.find(id);
        if (!tab) continue;
        if (auto icon = tab->icon.with([](const browser::IconState& icon) { return icon.live; }))
            found.push_back(std::move(*icon));
    }
    return found;
}

}  // namespace tavik::browsing_data
