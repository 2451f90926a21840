#include "folder_lock/policy/process.h"

#include <unistd.h>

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
    std::string buffer(4096, '\0');
    const auto length = readlink(proc_entry(pid, "exe").c_str(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return std::nullopt;
    buffer.resize(static_cast<size_t>(length));
    constexpr std::string_view deleted = " (deleted)";
    if (buffer.ends_with(deleted)) buffer.resize(buffer.size() - deleted.size());
    if (!buffer.starts_with('/')) return std::nullopt;
    return buffer;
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
