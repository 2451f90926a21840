/*
 * Writes log lines to a console stream and, if it could be opened, a file. `start_logging` swaps
 * in a new spdlog logger, and `Logger::write` loads the current one for each line, so a line under
 * way keeps the old logger alive until it is done. Only `threshold` filters: to spdlog every line
 * is of level info, and the real level is part of its text.
 */
#include "base/log.h"

#include <fcntl.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <array>
#include <atomic>
#include <mutex>

#include "base/files.h"

namespace tavik {
namespace {

constexpr uintmax_t max_size_at_start = 40'000;
// Indexed by the value of `LogLevel`, so the order must be the same.
constexpr std::array level_names{"DEBUG", "INFO", "WARN", "ERROR"};

/// spdlog's own file sink opens with fopen, whose descriptor every child would inherit.
class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit LogFileSink(UniqueFd file) : file_(std::move(file)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        spdlog::memory_buf_t line;
        formatter_->format(message, line);
        (void)write_all(file_, std::string_view(line.data(), line.size()));
    }
    // Nothing is buffered here; `sink_it_` writes each line at once.
    void flush_() override {}

private:
    const UniqueFd file_;
};

spdlog::sink_ptr open_log_file(const std::filesystem::path& path) {
    std::error_code failed;
    // The size is looked at only on opening, so the file may outgrow the limit while the program
    // runs.
    if (const auto size = file_size(path, failed); !failed && size > max_size_at_start) remove(path, failed);
    // Created here, readable by the user alone.
    if (!create_private_folders(path.parent_path())) return nullptr;
    auto file = open_file(path, O_WRONLY | O_CREAT | O_APPEND);
    if (!file) return nullptr;
    return std::make_shared<LogFileSink>(std::move(*file));
}

std::shared_ptr<spdlog::logger> make_output(const LogOptions& options) {
    using ConsoleSink = spdlog::sinks::stdout_sink_base<spdlog::details::console_mutex>;
    auto output = std::make_shared<spdlog::logger>("tavik", std::make_shared<ConsoleSink>(options.console));
    if (auto file = options.file ? open_log_file(*options.file) : nullptr) output->sinks().push_back(std::move(file));
    output->set_pattern("[%Y-%m-%d][%H:%M:%S]%v", spdlog::pattern_time_type::utc);
    // Lines are logged at info, so this flushes after each one.
    output->flush_on(spdlog::level::info);
    return output;
}

std::atomic<LogLevel> threshold = LogLevel::Warn;

/// Never destroyed: a thread that the end of the process doesn't wait for may still log.
std::atomic<std::shared_ptr<spdlog::logger>>& output() {
    static auto* const current = new std::atomic(make_output({.console = stderr}));
    return *current;
}

}  // namespace

void start_logging(const LogOptions& options) {
    output() = make_output(options);
    threshold = options.level;
}

void Logger::write(LogLevel level, fmt::string_view format, fmt::format_args args) const {
    if (level < threshold) return;
    output().load()->info("[{}][{}] {}", target, level_names[static_cast<size_t>(level)], fmt::vformat(format, args));
}

}  // namespace tavik
