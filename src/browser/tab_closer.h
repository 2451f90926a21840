#pragma once

#include "base/result.h"
#include "browser/records.h"

namespace tavik::browser {

/// Closing a tab as the user would, for the parts that close tabs of their own accord.
class TabCloser {
public:
    /// The tab and its page go; a tab that showed a page joins the recently closed.
    virtual Status close_tab(TabId id) = 0;

protected:
    ~TabCloser() = default;
};

}  // namespace tavik::browser
