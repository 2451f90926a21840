#pragma once

#include <gtk/gtk.h>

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

/// Once the toolkit has opened the display: an X error about one of the windows handed to `forgive_errors_about`
/// once another program has destroyed it, which the toolkit may have drawn into before it heard, is not taken for a
/// fault of ours that ends the program. Every other error is the toolkit's, as before.
void forgive_errors_of_windows_destroyed_from_outside();

/// `toplevel`'s native window, from when it is realised.
void forgive_errors_about(GtkWidget* toplevel);

/// The process of the program that holds the clipboard, as the X server knows its client.
std::optional<int64_t> clipboard_owner_pid();

}  // namespace tavik::platform
