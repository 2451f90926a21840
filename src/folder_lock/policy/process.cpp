#include "folder_lock/policy/process.h"

#include <unistd.h>

#include <fmt/format.h>
#include <array>
#include <charconv>

#include "base/files.h"
#include "base/process.h"
#include "base/text.h"

namespace tavik::folder_lock {
namespace {

fs::path proc_entry(pid_t pid, std::string_view name) {
    return fs::path("/proc") / std::to_string(pid) / std::string(name);
}

std::optional<uint64_t> start_time_of(pid_t pid) {
    const auto line = read_file(proc_entry(pid, "stat"), 4096);
    return line ? start_time_in_stat(*line) : std::nullopt;
}

std::optional<std::string> exe_of(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    // Asked at every request of a mounted folder whose rules are on: no allocation but the answer's.
    std::array<char, 32> link{};
    fmt::format_to_n(link.data(), link.size() - 1, "/proc/{}/exe", pid);
    std::array<char, 4096> buffer;
    const auto length = readlink(link.data(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return std::nullopt;
    std::string_view image(buffer.data(), static_cast<size_t>(length));
    constexpr std::string_view deleted = " (deleted)";
    if (image.ends_with(deleted)) image.remove_suffix(deleted.size());
    if (!image.starts_with('/')) return std::nullopt;
    return std::string(image);
}

}  // namespace

std::optional<pid_t> tgid_in_status(std::string_view status) {
    for (const auto line : split_lines(status)) {
        if (!line.starts_with("Tgid:")) continue;
        const auto value = trim(line.substr(5));
        pid_t pid = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), pid);
        if (error != std::errc{} || end != value.data() + value.size() || pid <= 0) return std::nullopt;
        return pid;
    }
    return std::nullopt;
}

std::optional<pid_t> thread_group_of(pid_t tid) {
    if (tid <= 0) return std::nullopt;
    const auto status = read_file(proc_entry(tid, "status"), 1 << 16);
    return status ? tgid_in_status(*status) : std::nullopt;
}

std::optional<std::string> image_path_of(pid_t tid) {
    return exe_of(tid);
}

std::optional<ProcessIdentity> process_image_path(pid_t tid) {
    const auto pid = thread_group_of(tid);
    if (!pid) return std::nullopt;
    // The start time is read on both sides of the link, so that a pid taken over in between is not believed.
    const auto started = start_time_of(*pid);
    if (!started) return std::nullopt;
    auto image = exe_of(*pid);
    if (!image || start_time_of(*pid) != started) return std::nullopt;
    return ProcessIdentity{std::move(*image), *started, *pid};
}

}  // namespace tavik::folder_lock
