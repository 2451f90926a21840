#include "folder_lock/policy/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

/// `/proc/<pid>/<name>`, made without allocating: asked at every request of a mounted folder whose rules are on.
using ProcLink = std::array<char, 48>;

ProcLink proc_link(pid_t pid, std::string_view name) {
    ProcLink link{};
    fmt::format_to_n(link.data(), link.size() - 1, "/proc/{}/{}", pid, name);
    return link;
}

ProgramFile program_file_of(const struct statx& found) {
    return {makedev(found.stx_dev_major, found.stx_dev_minor), found.stx_ino,
            int64_t{found.stx_ctime.tv_sec} * 1'000'000'000 + found.stx_ctime.tv_nsec};
}

/// `at`, or `name` in the folder `at`; never asks a file system for attributes it already gave.
std::optional<struct statx> stat_of(int at, const char* name, int flags) {
    struct statx found {};
    constexpr unsigned wanted = STATX_TYPE | STATX_INO | STATX_CTIME;
    if (statx(at, name, flags | AT_STATX_DONT_SYNC, wanted, &found) != 0) return std::nullopt;
    return found;
}

/// The namespace's name, as "mnt:[4026531841]": the kernel numbers no two living namespaces alike. Read as a link's
/// text, which costs half of following it.
using NamespaceName = std::array<char, 32>;

std::optional<NamespaceName> mount_namespace_of(pid_t tid) {
    const auto link = proc_link(tid, "ns/mnt");
    NamespaceName name{};
    const auto length = readlink(link.data(), name.data(), name.size() - 1);
    if (length <= 0) return std::nullopt;
    return name;
}

const std::optional<NamespaceName>& our_mount_namespace() {
    static const auto ours = mount_namespace_of(getpid());
    return ours;
}

std::optional<std::string> exe_of(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto link = proc_link(pid, "exe");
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

std::optional<ThreadImage> thread_image(pid_t tid) {
    auto path = exe_of(tid);
    if (!path) return std::nullopt;
    // Read after the link: a thread may leave our namespace and run anything there, but it can't come back without
    // privileges, so a thread found in ours still was when its link was read.
    const auto space = mount_namespace_of(tid);
    if (!space || !our_mount_namespace()) return std::nullopt;
    return ThreadImage{std::move(*path), *space != *our_mount_namespace()};
}

std::optional<ProgramFile> running_file_of(pid_t tid) {
    if (tid <= 0) return std::nullopt;
    const auto link = proc_link(tid, "exe");
    const auto found = stat_of(AT_FDCWD, link.data(), 0);
    if (!found) return std::nullopt;
    return program_file_of(*found);
}

std::optional<ProgramFile> file_named(std::string_view path, const ServedDevice& avoided) {
    if (!path.starts_with('/')) return std::nullopt;
    UniqueFd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at) return std::nullopt;
    std::optional<struct statx> found;
    for (const auto name : split(path.substr(1), "/")) {
        if (name.empty() || name == "." || name == "..") return std::nullopt;
        // Name by name, so that a file system of ours is seen at its root, before anything in it is asked.
        UniqueFd next(::openat(at.get(), std::string(name).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return std::nullopt;
        found = stat_of(next.get(), "", AT_EMPTY_PATH);
        if (!found || S_ISLNK(found->stx_mode)) return std::nullopt;
        if (avoided && avoided(makedev(found->stx_dev_major, found->stx_dev_minor))) return std::nullopt;
        at = std::move(next);
    }
    if (!found) return std::nullopt;
    return program_file_of(*found);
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
