#include "desktop/crash_log.h"

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

#include "base/clock.h"
#include "base/product.h"

namespace tavik::desktop {
namespace {

constexpr uintmax_t max_size = 1024 * 1024;
constexpr int max_frames = 64;
constexpr unsigned seconds_to_record = 5;

// The handlers take no argument through which they could reach these.
std::optional<CrashLog> crash_log;
std::terminate_handler previous_terminate = nullptr;

std::string backtrace_text() {
    std::array<void*, max_frames> frames{};
    const int count = backtrace(frames.data(), max_frames);
    const std::unique_ptr<char*, void (*)(void*)> names(backtrace_symbols(frames.data(), count), std::free);
    return names ? fmt::format("{}", fmt::join(names.get(), names.get() + count, "\n")) : "";
}

void record_once(std::string_view what) {
    static std::atomic_flag recorded;
    if (recorded.test_and_set()) return;
    // A broken heap can make this hang, and the process must end all the same.
    alarm(seconds_to_record);
    crash_log->append("PANIC",
                      fmt::format("位置: <位置未知>\n信息: {}\n--- backtrace ---\n{}", what, backtrace_text()));
}

void on_terminate() {
    try {
        if (const auto exception = std::current_exception()) std::rethrow_exception(exception);
    } catch (const std::exception& error) {
        record_once(error.what());
    } catch (...) {
        record_once("<非字符串 payload>");
    }
    previous_terminate();
}

void on_fatal_signal(int number) {
    std::signal(number, SIG_DFL);
    record_once(sigdescr_np(number));
    std::raise(number);
}

}  // namespace

void CrashLog::append(std::string_view tag, std::string_view message) const {
    std::error_code failed;
    if (const auto size = file_size(path_, failed); !failed && size > max_size) {
        rename(path_, fs::path(path_) += ".old", failed);
    }
    const auto now = format_local(SystemClock().unix_seconds(), "%Y-%m-%d %H:%M:%S").value_or("?");
    const auto entry = fmt::format("\n===== {} | {} | v{} | linux =====\n{}\n", now, tag, product_version(), message);
    std::ignore = create_private_folders(path_.parent_path());
    if (const auto file = open_file(path_, O_WRONLY | O_CREAT | O_APPEND)) std::ignore = write_all(*file, entry);
}

void CrashLog::record_crashes() const {
    crash_log = *this;
    previous_terminate = std::set_terminate(on_terminate);
    for (const int number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(number, on_fatal_signal);
}

}  // namespace tavik::desktop
