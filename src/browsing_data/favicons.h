#pragma once

#include <map>

#include "browser/tab.h"
#include "store/database.h"

// Site icons, stored per host key in the encrypted database, and the latest icon of each open tab, which its Tab
// keeps.
namespace tavik::browsing_data {

struct IconEntry {
    std::string host;
    std::string mime;
    std::string data;
};

using FaviconPayload = browser::LiveIcon;

using IconAddresses = std::map<std::string, std::string>;

class FaviconStore {
public:
    FaviconStore(store::Database& db, browser::TabTable& tabs) : db_(db), tabs_(tabs) {}

    /// In one transaction; `replace` lets an entry win over a stored icon, otherwise it only fills gaps. How many
    /// rows changed.
    Result<uint64_t> store(const std::vector<IconEntry>& entries, bool replace, int64_t now);
    /// Every stored key with its icon as a `data:` address; the type is read from the bytes again.
    Result<IconAddresses> data_urls() const;

    /// Kept on the tab while it is open; a tab that is gone keeps nothing.
    void set_live(const FaviconPayload& payload);
    /// The entries of those tabs that have one, in the order asked.
    std::vector<FaviconPayload> live(const std::vector<uint64_t>& tabs) const;

private:
    store::Database& db_;
    browser::TabTable& tabs_;
};

}  // namespace tavik::browsing_data
