#pragma once

#include <string>
#include <vector>

#include "base/signals.h"

namespace tavik::platform {

/// An item without an id is a separator; one with children opens them as a submenu.
struct TrayItem {
    std::string id;
    std::string label;
    std::string icon_svg;
    bool enabled = true;
    std::vector<TrayItem> children;
    bool operator==(const TrayItem&) const = default;
};

struct TrayContent {
    std::string tooltip;
    std::vector<TrayItem> menu;
    bool operator==(const TrayContent&) const = default;
};

class Tray {
public:
    virtual ~Tray() = default;

    /// The first call puts the program's icon into the tray. Never waits.
    virtual void show(TrayContent content) = 0;
    /// Whether a tray shows the icon now, from which a hidden window can be brought back. Any thread may ask.
    virtual bool shown() const = 0;

    Signal<> clicked;
    Signal<const std::string&> item_chosen;
};

}  // namespace tavik::platform
