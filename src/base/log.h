#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tavik {

enum class LogLevel { Debug, Info, Warn, Error };

struct LogOptions {
    LogLevel level = LogLevel::Warn;
    /// Standard output is what a program answers with; logs never mix into it.
    FILE* console = stderr;
    std::optional<std::filesystem::path> file;
};

/// Until this is called, warnings and errors go to standard error. A file that can't be opened is done without.
void start_logging(const LogOptions& options);

/// A file that logs declares its target once: `constexpr Logger logger{"tavik_lib::tray"};`
struct Logger {
    std::string_view target;

    template <class... Args>
    void debug(fmt::format_string<Args...> format, Args&&... args) const {
        write(LogLevel::Debug, format, fmt::make_format_args(args...));
    }
    template <class... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) const {
        write(LogLevel::Info, format, fmt::make_format_args(args...));
    }
    template <class... Args>
    void warn(fmt::format_string<Args...> format, Args&&... args) const {
        write(LogLevel::Warn, format, fmt::make_format_args(args...));
    }
    template <class... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) const {
        write(LogLevel::Error, format, fmt::make_format_args(args...));
    }

    void write(LogLevel level, fmt::string_view format, fmt::format_args args) const;
};

}  // namespace tavik
