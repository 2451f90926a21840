/*
 * Decides whether a window may call a shell command, from the window's label and a fixed table.
 * kind_of turns the label into a single bit, grants holds a mask of such bits for each listed
 * command, and window_may_call says yes only when the two overlap. A command that isn't listed and
 * a label that isn't known both end in a no.
 */
#include "desktop/window_access.h"

#include <algorithm>
#include <map>

namespace tavik::desktop {
namespace {

enum WindowKinds : unsigned {
    Main = 1 << 0,
    Approval = 1 << 1,
    Browser = 1 << 2,
    Viewer = 1 << 3,
    Strip = 1 << 4,
    Bubble = 1 << 5,
    Shell = 1 << 6,
};

constexpr unsigned workplaces = Main | Browser | Viewer | Shell;
constexpr unsigned closable = workplaces | Approval;
constexpr unsigned with_preferences = workplaces | Strip | Bubble;

// Three labels must match whole, the rest by prefix, so "main-2" has no kind. The 0 for such a
// label overlaps with no mask.
unsigned kind_of(std::string_view label) {
    if (label == "main") return Main;
    if (label == "credential-viewer") return Viewer;
    if (label == "notice-strip") return Strip;
    if (label.starts_with("approval-")) return Approval;
    if (label.starts_with("browser-")) return Browser;
    if (label.starts_with("pwbubble-")) return Bubble;
    if (label.starts_with("shell-")) return Shell;
    return 0;
}

// The keys are views of string literals, which last as long as the program; a key built at run
// time would dangle.
const std::map<std::string_view, unsigned> grants = {
    {"plugin:autostart|disable", Main},
    {"plugin:autostart|enable", Main},
    {"plugin:autostart|is_enabled", Main},
    {"plugin:dialog|open", workplaces},
    {"plugin:dialog|save", workplaces},
    {"plugin:notification|notify", Main | Approval},
    {"plugin:opener|open_url", workplaces},
    {"plugin:opener|reveal_item_in_dir", workplaces},
    {"plugin:process|exit", Main},
    {"plugin:process|restart", Main},
    {"plugin:store|delete", with_preferences},
    {"plugin:store|entries", with_preferences},
    {"plugin:store|get", with_preferences},
    {"plugin:store|set", with_preferences},
    {"plugin:window|close", closable},
    {"plugin:window|hide", Main | Approval | Browser | Shell},
    {"plugin:window|is_maximized", closable | Strip | Bubble},
    {"plugin:window|maximize", Main | Browser},
    {"plugin:window|minimize", Main | Browser | Shell},
    {"plugin:window|set_always_on_top", Approval | Viewer},
    {"plugin:window|set_focus", Approval | Browser | Viewer | Shell},
    {"plugin:window|set_size", Shell},
    {"plugin:window|show", Approval | Browser | Viewer | Shell},
    {"plugin:window|start_dragging", closable},
    {"plugin:window|start_resize_dragging", closable},
    {"plugin:window|toggle_maximize", Main | Browser},
    {"plugin:window|unminimize", Approval | Viewer | Shell},
};

}  // namespace

// For maximize the mask is 1 | 4 = 5: "browser-1" has bit 4 and is granted, "notice-strip" has bit
// 16 and is refused.
bool window_may_call(std::string_view label, std::string_view command) {
    const auto found = grants.find(command);
    return found != grants.end() && (found->second & kind_of(label)) != 0;
}

}  // namespace tavik::desktop
