#pragma once

#include <string>
#include <vector>

#include "base/files.h"
#include "base/signals.h"

namespace tavik::platform {

/// One start of the program.
struct Launch {
    std::vector<std::string> arguments;  ///< The program's name first.
    fs::path working_folder;
};

/// Files that a program put on the clipboard.
struct CopiedFiles {
    std::vector<fs::path> paths;
    /// The program that holds the clipboard, when the display can tell.
    std::optional<int64_t> owner_pid;
};

/// What happens in the user's desktop session.
struct SessionSignals {
    /// Once for each lock, however many parts of the desktop report it.
    Signal<> locked;
    /// A drive's file system was mounted: a USB stick, a memory card, a disk image.
    Signal<> volume_mounted;
    /// While the clipboard watches for them (`Clipboard::watch_files`).
    Signal<const CopiedFiles&> files_copied;
    /// The program was started again, and that process has ended in favour of this one.
    Signal<const Launch&> launched_again;
};

}  // namespace tavik::platform
