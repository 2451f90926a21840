#pragma once

#include <gtk/gtk.h>

#include "support/virtual_screen.h"

namespace tavik::test {

/// Starts the toolkit of this process on the screen, as the program's main thread does on a desktop. Whoever calls it
/// closes the display at the end, after which the toolkit ends the process the next time anything turns its loop.
inline bool start_toolkit_on(const VirtualScreen& screen) {
    for (const auto& [name, value] : screen.environment()) setenv(name.c_str(), value.c_str(), 1);
    // Nothing here draws. GDK's check for GL would load Mesa's driver, which keeps an allocation to the end of the
    // process that the leak checker then reports.
    setenv("GDK_GL", "disable", 1);
    return gtk_init_check(nullptr, nullptr);
}

}  // namespace tavik::test
