#pragma once

#include <map>
#include <mutex>

#include "store/database.h"

// Site icons, stored per host key in the encrypted database, and the latest icon of each open tab in memory.
namespace tavik::browsing_data {

struct IconEntry {
    std::string host;
    std::string mime;
    std::string data;
};

/// What a tab's new icon gave: its host and site keys, the icon as a `data:` address, and whether it was stored.
struct FaviconPayload {
    uint64_t tab_id = 0;
    std::optional<std::string> host;
    std::optional<std::string> site;
    std::optional<std::string> icon;
    bool saved = false;
};
TAVIK_RECORD(FaviconPayload, tab_id, host, site, icon, saved)

using IconAddresses = std::map<std::string, std::string>;

class FaviconStore {
public:
    explicit FaviconStore(store::Database& db) : db_(db) {}

    /// In one transaction; `replace` lets an entry win over a stored icon, otherwise it only fills gaps. How many
    /// rows changed.
    Result<uint64_t> store(const std::vector<IconEntry>& entries, bool replace, int64_t now);
    /// Every stored key with its icon as a `data:` address; the type is read from the bytes again.
    Result<IconAddresses> data_urls() const;

    void set_live(const FaviconPayload& payload);
    void forget_live(uint64_t tab);
    /// The entries of those tabs that have one, in the order asked.
    std::vector<FaviconPayload> live(const std::vector<uint64_t>& tabs) const;

private:
    store::Database& db_;
    mutable std::mutex live_mutex_;
    std::map<uint64_t, FaviconPayload> live_;
};

}  // namespace tavik::browsing_data
