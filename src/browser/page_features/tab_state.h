#pragma once

#include <string>
#include <vector>

#include "base/record.h"

// What the page features keep for one tab.
namespace tavik::browser {

struct FillAccount {
    std::string id;
    std::string label;
    bool operator==(const FillAccount&) const = default;
};
TAVIK_RECORD(FillAccount, id, label)

struct PageFeatureState {
    /// The host that the page shows, where its zoom goes.
    std::string zoom_host;
    /// The accounts that the pages named for filling in the page.
    std::vector<FillAccount> fill_accounts;

    void page_closed() {
        zoom_host.clear();
        fill_accounts.clear();
    }
};

}  // namespace tavik::browser
