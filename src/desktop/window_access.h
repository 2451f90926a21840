#pragma once

#include <string_view>

namespace tavik::desktop {

/// Commands of the shell itself, as against the program's own.
constexpr bool is_shell_command(std::string_view command) {
    return command.starts_with("plugin:");
}

/// Whether a window of that label is granted that shell command.
bool window_may_call(std::string_view label, std::string_view command);

}  // namespace tavik::desktop
