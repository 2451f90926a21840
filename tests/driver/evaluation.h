#pragma once

#include "commands/command_table.h"
#include "platform/linux/linux_desktop.h"

namespace tavik::test {

/// The value of a script in a window's page, or what it threw; a promise is awaited.
Answer evaluate(platform::LinuxDesktop& desktop, const std::string& window, const std::string& script,
                std::stop_token stop);

}  // namespace tavik::test
