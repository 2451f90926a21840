#pragma once

#include <fmt/format.h>

#include <cstdio>

namespace tavik::bridge {

/// A line on standard error, which clients keep as the server's log.
template <class... Args>
void note(fmt::format_string<Args...> format, Args&&... args) {
    std::fputs(fmt::format("[tavik-mcp] {}\n", fmt::format(format, std::forward<Args>(args)...)).c_str(), stderr);
}

}  // namespace tavik::bridge
