#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <vector>

#include "platform/windows.h"

// What only an X server allows. On Wayland these fall back quietly.
namespace tavik::platform {

/// Whether a program can know and choose where its windows stand.
bool can_place_windows();

/// A time stamp with which a request for the focus counts as the user's latest wish.
guint32 focus_time(GtkWindow* window);

/// The frames, in the toolkit's pixels, of the windows in view that have this title.
std::vector<GdkRectangle> frames_titled(const std::string& title);

/// Once the toolkit has opened the display: every window handed to `on_window_end` that another program destroys is
/// destroyed by us as soon as we hear of it, as we destroy a window that we close, and an X error about it, which the
/// toolkit may have drawn into before it heard, or about what was made of it, is not taken for a fault of ours that
/// ends the program. So is any other window of the toolkit's that another program destroys, up to when the toolkit has
/// heard of it; a pop-up among them, such as the engine's menu or list, is sent away with Escape, as a person does, and
/// makes a window anew when it next shows. Every other error is the toolkit's, as before.
void watch_windows_destroyed_from_outside();

/// A top-level window of ours ends in one way whoever ends it: the program, the person, or another program that
/// destroys it at the display server. `ended` runs once, on its `destroy`, before the toolkit takes apart what it
/// holds: whatever holds its view or waits on it lets go there.
void on_window_end(GtkWidget* toplevel, std::function<void()> ended);

/// The process of the program that holds the clipboard, as the X server knows its client.
std::optional<int64_t> clipboard_owner_pid();

}  // namespace tavik::platform
