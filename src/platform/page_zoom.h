#pragma once

#include <string>

#include "base/signals.h"

namespace tavik::platform {

/// The user zoomed a page by keyboard or wheel; `factor` 1 is 100 %.
struct PageZoom {
    std::string label;
    std::string url;
    double factor = 1;
};

/// How large the pages are drawn: the user zooms by keyboard and wheel, the browser sets each page's factor. Any
/// thread may call.
class PageZoomLevels {
public:
    virtual ~PageZoomLevels() = default;

    /// 1 is 100 %; kept until the page is zoomed again.
    virtual void set_zoom(const std::string& label, double factor) = 0;
    Signal<const PageZoom&> zoom_changed;
};

}  // namespace tavik::platform
