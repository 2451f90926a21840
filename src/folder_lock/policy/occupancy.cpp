/*
 * Finds the processes that hold a folder by walking /proc and comparing each one's working
 * directory, descriptors and mappings with the folder's resolved path. folder_holders builds the
 * list, and refuse_open_files turns it into an error. A process that only has its working
 * directory inside is listed but causes no refusal. Links and maps that can't be read count as
 * holding nothing.
 */
#include "folder_lock/policy/occupancy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

#include "base/text.h"

namespace tavik::folder_lock {
namespace {

std::optional<std::string> link_target(const fs::path& link) {
    std::string buffer(4096, '\0');
    const auto length = readlink(link.c_str(), buffer.data(), buffer.size());
    // readlink doesn't report truncation, so a result that fills the buffer may be cut short and
    // is refused; 4095 bytes is the longest accepted.
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return std::nullopt;
    buffer.resize(static_cast<size_t>(length));
    // The kernel's mark, or a name that ends so: the mark only on a file that has no name left.
    constexpr std::string_view deleted = " (deleted)";
    struct stat info {};
    // stat on a /proc link reaches the open file itself, even one without a name. A file really
    // called "a (deleted)" still has a link and keeps its full name.
    if (buffer.ends_with(deleted) && ::stat(link.c_str(), &info) == 0 && info.st_nlink == 0) {
        buffer.resize(buffer.size() - deleted.size());
    }
    return buffer;
}

// Compares whole names: for "/a/b", the paths "/a/b" and "/a/b/c" are inside and "/a/bc" is not.
// The last test is for a folder that itself ends in '/', such as the root.
bool inside(std::string_view path, std::string_view folder) {
    return path.starts_with(folder) &&
           (path.size() == folder.size() || path[folder.size()] == '/' || folder.ends_with('/'));
}

std::optional<pid_t> pid_of(std::string_view name) {
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The whole name must be a number, which passes over entries such as "self" and "meminfo".
    if (error != std::errc{} || end != name.data() + name.size() || pid <= 0) return std::nullopt;
    return pid;
}

size_t mapped_inside(const fs::path& process, std::string_view folder) {
    const auto maps = read_file(process / "maps", 64 << 20);
    return maps ? mapped_files_inside(*maps, folder).size() : 0;
}

FolderHolder look_into(const fs::path& process, pid_t pid, std::string_view folder) {
    FolderHolder holder{.pid = pid};
    const auto cwd = link_target(process / "cwd");
    holder.working_directory = cwd && inside(*cwd, folder);
    std::error_code error;
    for (fs::directory_iterator fd(process / "fd", error), end; !error && fd != end; fd.increment(error)) {
        const auto target = link_target(fd->path());
        if (target && inside(*target, folder)) ++holder.open_files;
    }
    // A file that is both open and mapped is counted in both places.
    holder.open_files += mapped_inside(process, folder);
    return holder;
}

}  // namespace

// The views point into `maps`, so that text must outlive the result.
std::vector<std::string_view> mapped_files_inside(std::string_view maps, std::string_view folder) {
    std::vector<std::string_view> seen;
    for (const auto line : split_lines(maps)) {
        // The path is the last field, the only one that starts with '/'.
        const auto slash = line.find('/');
        if (slash == std::string_view::npos) continue;
        auto path = line.substr(slash);
        constexpr std::string_view deleted = " (deleted)";
        if (path.ends_with(deleted)) path.remove_suffix(deleted.size());
        // One file usually has several lines, one for each mapped range, hence the search for
        // duplicates.
        if (inside(path, folder) && std::ranges::find(seen, path) == seen.end()) seen.push_back(path);
    }
    return seen;
}

std::vector<FolderHolder> folder_holders(const fs::path& folder, Holders who) {
    std::error_code error;
    // The kernel's links show paths with symbolic links resolved, so the folder has to be resolved
    // too or nothing would compare equal.
    auto real = fs::weakly_canonical(folder, error);
    if (error) real = folder;
    const auto key = real.string();
    std::vector<FolderHolder> holders;
    // pid_of never gives 0, so with Everyone no process is skipped.
    const auto self = who == Holders::Everyone ? 0 : getpid();
    for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
        const auto pid = pid_of(entry->path().filename().string());
        if (!pid || *pid == self) continue;
        auto holder = look_into(entry->path(), *pid, key);
        if (!holder.working_directory && holder.open_files == 0) continue;
        holder.name = std::string(trim(read_file(entry->path() / "comm", 256).value_or("")));
        if (holder.name.empty()) holder.name = fmt::format("PID {}", *pid);
        holders.push_back(std::move(holder));
    }
    std::ranges::sort(holders, {}, &FolderHolder::pid);
    return holders;
}

Status refuse_open_files(const fs::path& folder, const std::vector<FolderHolder>& holders) {
    std::vector<std::string> names;
    for (const auto& holder : holders) {
        if (holder.open_files > 0) names.push_back(fmt::format("{}（PID {}）", holder.name, holder.pid));
    }
    if (names.empty()) return {};
    return folder_lock_error(
        "挂载点 {} 正被其他程序占用，无法加密。最常见的原因是「文件管理器正打开着这个文件夹」——请关闭所有显示它的"
        "文件夹窗口（以及可能正在访问它的编辑器、终端、同步盘等）后重试。占用的程序：{}",
        folder.string(), join(names, "、"));
}

}  // namespace tavik::folder_lock
