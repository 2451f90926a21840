#pragma once

#include "platform/linux/linux_desktop.h"

namespace tavik::app {

/// The user's desktop, showing the pages and the icon that are built into the program.
Result<platform::LinuxDesktop*> connect_desktop(const UserFolders& folders);

}  // namespace tavik::app
