#include "archive/extraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "archive/output_guard.h"
#include "base/log.h"
#include "base/numbers.h"
#include "base/text.h"

namespace tavik::archive {
namespace {

constexpr Logger logger{"tavik_lib::services::archive"};

/// Folders merged into folders that exist, one inside the other; beyond this what is left stays out.
constexpr int deepest_merge = 256;

std::string without_dot_slash(std::string_view name) {
    while (name.starts_with("./")) name.remove_prefix(2);
    while (name.ends_with('/')) name.remove_suffix(1);
    return std::string(name);
}

/// Takes out of the tree what must never come out of an archive: anything but files, folders and links, and set-id
/// bits. Folders become ours to enter and to move, which the archive's modes may not allow.
Result<uint64_t> tame(const fs::path& root) {
    uint64_t removed = 0;
    std::error_code failed;
    for (fs::recursive_directory_iterator walk(root, failed), end; !failed && walk != end; walk.increment(failed)) {
        const auto info = walk->symlink_status(failed);
        if (failed) break;
        const auto path = walk->path();
        switch (info.type()) {
            case fs::file_type::directory:
                fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, failed);
                [[fallthrough]];
            case fs::file_type::regular:
                if (!failed) {
                    fs::permissions(path, fs::perms::set_uid | fs::perms::set_gid, fs::perm_options::remove, failed);
                }
                break;
            case fs::file_type::symlink:
                break;
            default:
                fs::remove(path, failed);
                ++removed;
        }
    }
    if (failed) return os_error(failed);
    return removed;
}

Result<UniqueFd> open_folder_at(int parent, const std::string& name) {
    UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return os_error(errno);
    return folder;
}

/// Moves each entry of one folder into another under its own name, which it never takes from anything.
class Placing {
public:
    Status into(int from, int to, int depth = 0) {
        for (const auto& name : TRY(folder_names_at(from))) {
            if (::renameat2(from, name.c_str(), to, name.c_str(), RENAME_NOREPLACE) == 0) continue;
            if (errno == EINVAL) {
                TRY(without_the_flag(from, to, name, depth));
            } else if (errno == EEXIST) {
                TRY(merge_or_keep_out(from, to, name, depth));
            } else {
                return os_error(errno);
            }
        }
        return {};
    }

    uint64_t kept_out() const { return kept_out_; }

private:
    /// A real folder on both sides is merged; anything else that stands there stays, and ours stays out.
    Status merge_or_keep_out(int from, int to, const std::string& name, int depth) {
        struct stat ours {
        }, theirs{};
        if (::fstatat(from, name.c_str(), &ours, AT_SYMLINK_NOFOLLOW) != 0) return os_error(errno);
        const bool both_folders = ::fstatat(to, name.c_str(), &theirs, AT_SYMLINK_NOFOLLOW) == 0 &&
                                  S_ISDIR(ours.st_mode) && S_ISDIR(theirs.st_mode);
        // A folder is opened without following a link, so one swapped in meanwhile is not entered either.
        auto inner_to = both_folders && depth < deepest_merge ? open_folder_at(to, name) : os_error(ENOTDIR);
        if (!inner_to) {
            ++kept_out_;
            return {};
        }
        const auto inner_from = TRY(open_folder_at(from, name));
        return into(inner_from.get(), inner_to->get(), depth + 1);
    }

    /// A file system that can't refuse to replace in a rename: a link refuses as well, and a folder is made anew.
    Status without_the_flag(int from, int to, const std::string& name, int depth) {
        struct stat ours {};
        if (::fstatat(from, name.c_str(), &ours, AT_SYMLINK_NOFOLLOW) != 0) return os_error(errno);
        if (S_ISDIR(ours.st_mode)) {
            if (::mkdirat(to, name.c_str(), ours.st_mode & 07777) != 0 && errno != EEXIST) return os_error(errno);
            return merge_or_keep_out(from, to, name, depth);
        }
        if (::linkat(from, name.c_str(), to, name.c_str(), 0) == 0) return {};
        if (errno != EEXIST) return os_error(errno);
        ++kept_out_;
        return {};
    }

    uint64_t kept_out_ = 0;
};

Status place(const fs::path& staging, const fs::path& dest) {
    const auto from = TRY(open_folder_at(AT_FDCWD, staging.string()));
    const auto to = TRY(open_folder_at(AT_FDCWD, dest.string()));
    Placing placing;
    TRY(placing.into(from.get(), to.get()));
    if (placing.kept_out() > 0) logger.info("解压到 {}：{} 项与已有的同名，未覆盖", dest, placing.kept_out());
    sync_folder(dest);
    return {};
}

/// Where bsdtar puts an absolute name, or one with a drive letter, unless told to keep it: inside the destination,
/// without its leading drive letters, separators and "/.." steps.
std::string_view as_written(std::string_view name) {
    const auto separator = [&name](size_t at) { return at < name.size() && (name[at] == '/' || name[at] == '\\'); };
    for (size_t before = std::string_view::npos; before != name.size();) {
        before = name.size();
        if (name.size() >= 2 && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z') && name[1] == ':') {
            name.remove_prefix(2);
        }
        while (separator(0)) name.remove_prefix(name.substr(1).starts_with("..") && separator(3) ? 3 : 1);
    }
    return name;
}

/// Where the listed entries are after a failed run: in the staging folder under their names, or under the names that
/// bsdtar made of absolute ones; left out because their path leads out of it, which tar refuses; or missing otherwise.
struct Missing {
    std::vector<std::string> climbing;
    std::vector<std::string> other;
    std::vector<std::string> moved;  ///< Absolute names that came out inside, each with where.
    size_t out = 0;
};

Missing missing_entries(const fs::path& staging, const std::vector<ArchiveEntry>& entries) {
    Missing missing;
    const auto root = staging.lexically_normal();
    for (const auto& entry : entries) {
        const auto name = without_dot_slash(entry.name);
        const auto written = without_dot_slash(as_written(name));
        const auto path = (staging / written).lexically_normal();
        const auto inside = fs::path(written).is_relative() && !path.lexically_relative(root).empty() &&
                            *path.lexically_relative(root).begin() != "..";
        std::error_code unknown;
        if (!inside) {
            missing.climbing.push_back(name);
        } else if (fs::symlink_status(path, unknown).type() == fs::file_type::not_found) {
            missing.other.push_back(name);
        } else {
            if (written != name) missing.moved.push_back(fmt::format("{}（解为 {}）", name, written));
            ++missing.out;
        }
    }
    return missing;
}

std::string some_names(const std::vector<std::string>& names) {
    constexpr size_t shown = 5;
    std::vector<std::string> some(names.begin(), names.begin() + std::min(names.size(), shown));
    auto text = join(some, "、");
    if (names.size() > shown) text += fmt::format(" 等 {} 项", names.size());
    return text;
}

/// A failed run that left part of the archive out says what came out, what did not and why, before tar's own words.
Failure partly_extracted(const Missing& missing, const fs::path& target, const AppError& tar_said) {
    std::string text = fmt::format("解压没有全部完成：{} 项已解到 {}", missing.out, target);
    if (!missing.climbing.empty()) {
        text += fmt::format(
            "；{} 的路径指向解压目录之外（含 ../），为安全起见没有解出。这种压缩包可能是故意做成这样的，解出的文件请先检查",
            some_names(missing.climbing));
    }
    if (!missing.other.empty()) text += fmt::format("；{} 没有解出", some_names(missing.other));
    if (!missing.moved.empty()) {
        text += fmt::format("；{} 是绝对路径，没有写到它指向的地方，而是去掉开头的 / 或盘符后解在了解压目录里",
                            some_names(missing.moved));
    }
    const auto raw = strip_prefix(tar_said.text, "解压失败: ").value_or(tar_said.text);
    return custom_error("{}。\n（bsdtar 的原话：{}）", text, raw);
}

}  // namespace

std::string size_text(uint64_t bytes) {
    constexpr uint64_t kib = 1 << 10;
    if (bytes < kib) return fmt::format("{} 字节", bytes);
    if (bytes < kib * kib) return fmt::format("{:.1f} KB", static_cast<double>(bytes) / kib);
    if (bytes < kib * kib * kib) return fmt::format("{:.1f} MB", static_cast<double>(bytes) / (kib * kib));
    return fmt::format("{:.1f} GB", static_cast<double>(bytes) / (kib * kib * kib));
}

std::optional<ArchiveEntry> link_from_outside(const std::vector<ArchiveEntry>& entries) {
    std::set<std::string> earlier;
    for (const auto& entry : entries) {
        if (entry.hard_link) {
            // A name that holds the mark itself splits more than one way: every reading must name an earlier entry.
            const auto whole = fmt::format("{}{}{}", entry.name, hard_link_mark, *entry.hard_link);
            for (auto at = whole.find(hard_link_mark); at != std::string::npos;
                 at = whole.find(hard_link_mark, at + 1)) {
                const auto target = std::string_view(whole).substr(at + hard_link_mark.size());
                if (!earlier.contains(without_dot_slash(target))) return entry;
            }
        }
        earlier.insert(without_dot_slash(entry.name));
    }
    return std::nullopt;
}

Status extract_with_tar(const fs::path& archive, const fs::path& dest, ArchiveProgressReporter& reporter,
                        std::stop_token stop) {
    TRY(tar_program_path());
    TRY(check_archive_readable(archive));
    const auto target = fs::absolute(dest);
    TRY_OR(create_folders(target), custom_error("建目录失败 {}: {}", target, error.text));

    const auto listing = list_archive_with_tar(archive, stop);
    if (stop.stop_requested()) return cancelled();
    std::vector<uint64_t> sizes;
    std::optional<uint64_t> declared;
    if (listing) {
        if (const auto link = link_from_outside(**listing)) {
            return custom_error("压缩包里的硬链接 {} 指向包里没有的 {}，为安全起见不解压", link->name,
                                link->hard_link.value_or(""));
        }
        declared = 0;
        for (const auto& entry : **listing) {
            sizes.push_back(entry.size);
            declared = saturating_add(*declared, entry.size);
        }
    }
    const auto room = room_of(target);
    if (room && declared && *declared > room->available) {
        return custom_error("解压后有 {}，{} 所在的磁盘只剩 {} 可用，放不下", size_text(*declared), target,
                            size_text(room->available));
    }

    // Entries come out where nothing stands that they could name or write through, on the destination's disk.
    const auto staging =
        TRY_OR(TempFolder::create_in(target, ".tavik-extract"), custom_error("建目录失败 {}: {}", target, error.text));
    OutputGuard guard(staging.path(), declared, sizes.size());
    std::error_code unknown;
    const auto archive_bytes = fs::file_size(archive, unknown);
    const auto size_at = [&sizes](uint64_t index) { return index < sizes.size() ? sizes[index] : 0; };
    auto ran = run_tracked_tar(
        {
            .args = {"-x", "-v", "--no-same-owner", "--no-same-permissions", "-f", fs::absolute(archive).string(), "-C",
                     staging.path().string()},
            .prefix = "x ",
            .size_of_entry = [&size_at](uint64_t index, const std::string&) { return size_at(index); },
            .done_bytes =
                [&size_at, &staging](const TarRunState& state) {
                    if (!state.current) return state.completed;
                    std::error_code failed;
                    const auto path = staging.path() / *state.current;
                    const auto on_disk = fs::is_regular_file(fs::symlink_status(path, failed)) && !failed
                                             ? fs::file_size(path, failed)
                                             : 0;
                    return saturating_add(state.completed, std::min(size_at(state.index), failed ? 0 : on_disk));
                },
            .archive_bytes = [archive_bytes = unknown ? 0 : archive_bytes] { return archive_bytes; },
            .total_bytes = declared.value_or(0),
            .total_entries = sizes.size(),
            .failure_prefix = "解压失败: ",
            .guard = [&guard](bool ended) { return guard.look(ended); },
        },
        reporter, stop);
    const auto missing = !ran && listing ? std::optional(missing_entries(staging.path(), **listing)) : std::nullopt;
    const auto removed = TRY(tame(staging.path()));
    if (removed > 0) logger.warn("解压 {}：{} 个设备文件或管道没有解出", archive, removed);
    // A stopped run leaves nothing; one that tar failed keeps what came out whole, as before.
    if (!ran && (guard.tripped() || stop.stop_requested())) return ran;
    TRY(place(staging.path(), target));
    if (missing && (!missing->climbing.empty() || !missing->other.empty())) {
        return partly_extracted(*missing, target, ran.error());
    }
    return ran;
}

}  // namespace tavik::archive
