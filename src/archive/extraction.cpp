#include "archive/extraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "archive/made_folders.h"
#include "archive/name_tree.h"
#include "archive/output_guard.h"
#include "base/error_numbers.h"
#include "base/folder_tree.h"
#include "base/log.h"
#include "base/numbers.h"
#include "base/staging_folders.h"
#include "base/text.h"

namespace tavik::archive {
namespace {

constexpr Logger logger{"tavik_lib::services::archive"};
/// When the destination's disk can't be asked.
constexpr uint64_t usual_block = 4096;
/// Names told of a kind, before "等 N 项".
constexpr size_t names_told = 5;

std::string without_dot_slash(std::string_view name) {
    while (name.starts_with("./")) name.remove_prefix(2);
    while (name.ends_with('/')) name.remove_suffix(1);
    return std::string(name);
}

/// Takes out of the tree what must never come out of an archive: anything but files, folders and links, and set-id
/// bits. Folders become ours to enter and to move, which the archive's modes may not allow. A pass that removed
/// something goes again: on a file system whose places in a folder move when entries go, a deep folder resumed
/// where it was may have had an entry skipped, while a pass that removes nothing changes no folder and misses none.
Result<uint64_t> tame(const fs::path& root) {
    uint64_t removed = 0;
    for (bool again = true; again;) {
        uint64_t this_pass = 0;
        bool stuck = false;
        const TreeVisit visit{
            .entry =
                [&](const TreeEntry& entry) {
                    const auto mode = entry.info.st_mode;
                    const auto* name = entry.name.c_str();
                    if (S_ISDIR(mode) || S_ISREG(mode)) {
                        const mode_t wanted = ((mode & 07777) | (S_ISDIR(mode) ? S_IRWXU : 0)) & ~(S_ISUID | S_ISGID);
                        stuck = stuck || (wanted != (mode & 07777) && ::fchmodat(entry.folder, name, wanted, 0) != 0);
                    } else if (!S_ISLNK(mode) && ::unlinkat(entry.folder, name, 0) == 0) {
                        ++this_pass;
                    }
                    return true;
                },
            .miss_nothing = true,
            // What another program mounted there is not the archive's to change.
            .one_mount = true};
        TRY(walk_folder_tree(root, visit));
        if (stuck) return io_error("改不了解出的文件的权限");
        removed += this_pass;
        again = this_pass > 0;
    }
    return removed;
}

/// What tells one folder from another, and no more: a walk down a deep tree holds one for each folder on the way.
struct FolderId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderId&) const = default;
};

Result<FolderId> identity_of(const UniqueFd& folder) {
    const auto info = TRY(status_of(folder));
    return FolderId{info.st_dev, info.st_ino};
}

/// The folder above `folder`, which must be the one it was entered from.
Result<UniqueFd> back_up(const UniqueFd& folder, const FolderId& expected) {
    auto above = TRY(open_folder_at(folder.get(), ".."));
    if (TRY(identity_of(above)) != expected) return io_error("解压时目标文件夹被移走了");
    return above;
}

/// The words of an extraction's destination.
constexpr FolderWords destination_words{.cannot = "解不到那里", .not_opened = "打不开解压的目标文件夹"};

Failure moved_away(const fs::path& target) {
    return custom_error("解压时目标文件夹 {} 被移走了，已停止解压，解出的部分已删除", target);
}

/// Moves each entry of one folder into another under its own name, which it never takes from anything. A folder on
/// both sides is merged: both are entered and left again through "..", so that a handful of descriptors do at any
/// depth.
class Placing {
public:
    explicit Placing(OwnFolders own) : own_(std::move(own)) {}

    Status into(UniqueFd from, UniqueFd to) {
        struct Level {
            std::vector<std::string> names;
            size_t next = 0;
            FolderId from_info, to_info;
        };
        const auto level_of = [](const UniqueFd& from_folder, const UniqueFd& to_folder) -> Result<Level> {
            auto names = TRY(folder_names_at(from_folder.get()));
            const auto from_info = TRY(identity_of(from_folder));
            const auto to_info = TRY(identity_of(to_folder));
            return Level{std::move(names), 0, from_info, to_info};
        };
        std::vector<Level> levels;
        levels.push_back(TRY(level_of(from, to)));
        while (!levels.empty()) {
            auto& level = levels.back();
            if (level.next == level.names.size()) {
                levels.pop_back();
                if (levels.empty()) break;
                from = TRY(back_up(from, levels.back().from_info));
                to = TRY(back_up(to, levels.back().to_info));
                continue;
            }
            const auto& name = level.names[level.next++];
            const auto kept_before = kept_out_;
            auto inner = TRY(place_one(from, to, name));
            if (kept_out_ > kept_before && kept_names_.size() < names_told) kept_names_.push_back(told_path(levels));
            if (!inner) continue;
            auto& [inner_from, inner_to] = *inner;
            levels.push_back(TRY(level_of(inner_from, inner_to)));
            from = std::move(inner_from);
            to = std::move(inner_to);
        }
        return {};
    }

    /// Entries, or whole folders, that stay out because their name is taken by something that is no folder to merge.
    uint64_t kept_out() const { return kept_out_; }
    /// The first few of them, as paths in the destination.
    const std::vector<std::string>& kept_names() const { return kept_names_; }
    /// Entries that would have gone into a folder of ours.
    uint64_t kept_from_own() const { return kept_from_own_; }

private:
    using Pair = std::optional<std::pair<UniqueFd, UniqueFd>>;

    /// The path of the entry each level is at, as a person reads it: a deep one by its first and last steps.
    template <class Levels>
    static std::string told_path(const Levels& levels) {
        constexpr size_t steps_told = 3;
        const auto step = [&](size_t at) { return to_utf8_lossy(levels[at].names[levels[at].next - 1]); };
        std::vector<std::string> steps;
        for (size_t at = 0; at < levels.size(); ++at) {
            if (levels.size() > 2 * steps_told && at == steps_told) {
                steps.push_back(fmt::format("…（{} 层）…", levels.size() - 2 * steps_told));
                at = levels.size() - steps_told - 1;
                continue;
            }
            steps.push_back(step(at));
        }
        return join(steps, "/");
    }

    /// Nothing when the entry was moved or stays out; the two folders to merge when it is a folder on both sides.
    Result<Pair> place_one(const UniqueFd& from, const UniqueFd& to, const std::string& name) {
        if (::renameat2(from.get(), name.c_str(), to.get(), name.c_str(), RENAME_NOREPLACE) == 0) return Pair();
        if (errno == EINVAL) return without_the_flag(from, to, name);
        if (errno == EEXIST) return merge_or_keep_out(from, to, name);
        return os_error(errno);
    }

    /// A real folder on both sides is merged; anything else that stands there stays, and ours stays out.
    Result<Pair> merge_or_keep_out(const UniqueFd& from, const UniqueFd& to, const std::string& name) {
        struct stat ours {
        }, theirs{};
        if (::fstatat(from.get(), name.c_str(), &ours, AT_SYMLINK_NOFOLLOW) != 0) return os_error(errno);
        const bool both_folders = ::fstatat(to.get(), name.c_str(), &theirs, AT_SYMLINK_NOFOLLOW) == 0 &&
                                  S_ISDIR(ours.st_mode) && S_ISDIR(theirs.st_mode);
        // A folder is opened without following a link, so one swapped in meanwhile is not entered either.
        auto inner_to = both_folders ? open_folder_at(to.get(), name.c_str()) : os_error(ENOTDIR);
        if (!inner_to) {
            ++kept_out_;
            return Pair();
        }
        // What an archive holds never lands where a start of ours acts on what it finds.
        if (own_.is(*inner_to)) {
            ++kept_from_own_;
            return Pair();
        }
        auto inner_from = TRY(open_folder_at(from.get(), name.c_str()));
        return Pair(std::pair{std::move(inner_from), std::move(*inner_to)});
    }

    /// A file system that can't refuse to replace in a rename: a link refuses as well, and a folder is made anew.
    Result<Pair> without_the_flag(const UniqueFd& from, const UniqueFd& to, const std::string& name) {
        struct stat ours {};
        if (::fstatat(from.get(), name.c_str(), &ours, AT_SYMLINK_NOFOLLOW) != 0) return os_error(errno);
        if (S_ISDIR(ours.st_mode)) {
            if (::mkdirat(to.get(), name.c_str(), ours.st_mode & 07777) != 0 && errno != EEXIST) return os_error(errno);
            return merge_or_keep_out(from, to, name);
        }
        if (::linkat(from.get(), name.c_str(), to.get(), name.c_str(), 0) == 0) return Pair();
        if (errno != EEXIST) return os_error(errno);
        ++kept_out_;
        return Pair();
    }

    OwnFolders own_;
    uint64_t kept_out_ = 0;
    std::vector<std::string> kept_names_;
    uint64_t kept_from_own_ = 0;
};

Failure into_own(const fs::path& target) {
    return custom_error("不能解压到 Tavik 自身的数据目录里：{}。那里的文件只由 Tavik 自己写", target);
}

/// What stayed out of the destination as its names were taken there.
struct KeptOut {
    uint64_t count = 0;
    std::vector<std::string> first;
};

Result<KeptOut> place(const StagingFolder& staging, const UniqueFd& dest, const fs::path& target, OwnFolders own) {
    Placing placing(std::move(own));
    const auto dup = [](const UniqueFd& folder) -> Result<UniqueFd> {
        UniqueFd copy(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
        if (!copy) return os_error(errno);
        return copy;
    };
    TRY(placing.into(TRY(dup(staging.folder())), TRY(dup(dest))));
    if (placing.kept_out() > 0) logger.info("解压到 {}：{} 项与已有的同名，未覆盖", target, placing.kept_out());
    ::fsync(dest.get());
    if (placing.kept_from_own() > 0) {
        return custom_error("解压没有全部完成：压缩包里有 {} 个目录要写进 Tavik 自身的数据目录，为安全起见没有解出",
                            placing.kept_from_own());
    }
    return KeptOut{placing.kept_out(), placing.kept_names()};
}

/// Removes the regular file that an entry's name leads to inside the staging folder, through none of its links and
/// never above it: what tar began of an entry it then gave up on.
void remove_part(const UniqueFd& staging, std::string_view name) {
    const auto parts = split(name, "/");
    if (parts.empty()) return;
    UniqueFd folder(::fcntl(staging.get(), F_DUPFD_CLOEXEC, 0));
    for (size_t at = 0; folder && at + 1 < parts.size(); ++at) {
        if (parts[at].empty() || parts[at] == ".") continue;
        if (parts[at] == "..") return;
        auto inner = open_folder_at(folder.get(), std::string(parts[at]).c_str());
        if (!inner) return;
        folder = std::move(*inner);
    }
    const std::string last(parts.back());
    struct stat info {};
    if (!folder || last.empty() || last == "." || last == ".." ||
        ::fstatat(folder.get(), last.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
        return;
    }
    ::unlinkat(folder.get(), last.c_str(), 0);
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
    std::vector<std::string> broken;  ///< Those that tar began and gave up on, whose part is gone.
    std::vector<std::string> moved;   ///< Absolute names that came out inside, each with where.
    size_t out = 0;
};

/// The listed entries against what came out, each found in the folder of the one above it.
struct CameOut {
    NameTree listed;
    /// Each entry's node, the root for one that names the top itself; none for one whose path leads out.
    std::vector<std::optional<size_t>> node_of;
    /// Whether something came out at each node.
    std::vector<bool> met;
    /// The first thing that came out where no entry names anything.
    std::optional<std::string> stranger;
};

/// Where each listed entry is against what came out: missing, left out because its path leads out of the staging
/// folder, or given up on by tar. Each entry's presence is read from the walk, so this costs what the names hold.
Missing missing_entries(const CameOut& came, const std::vector<ArchiveEntry>& entries,
                        const std::set<std::string>& broken) {
    Missing missing;
    for (size_t at = 0; at < entries.size(); ++at) {
        const auto& entry = entries[at];
        const auto name = without_dot_slash(entry.name);
        const auto node = came.node_of[at];
        if (!node) {
            missing.climbing.push_back(to_utf8_lossy(name));
        } else if (broken.contains(name)) {
            missing.broken.push_back(to_utf8_lossy(name));
        } else if (entry.kind == EntryKind::Other) {
            // Devices and FIFOs never come out, and are told apart.
        } else if (*node != NameTree::root && !came.met[*node]) {
            missing.other.push_back(to_utf8_lossy(name));
        } else {
            const auto written = without_dot_slash(as_written(name));
            if (written != name) {
                missing.moved.push_back(fmt::format("{}（解为 {}）", to_utf8_lossy(name), to_utf8_lossy(written)));
            }
            ++missing.out;
        }
    }
    return missing;
}

std::string some_names(const std::vector<std::string>& names, size_t total) {
    std::vector<std::string> some(names.begin(), names.begin() + std::min(names.size(), names_told));
    auto text = join(some, "、");
    if (total > some.size()) text += fmt::format(" 等 {} 项", total);
    return text;
}

std::string some_names(const std::vector<std::string>& names) {
    return some_names(names, names.size());
}

/// Why tar gave up on an entry, in the words the person reads, when its own words are of a kind we know.
std::string reason_in(std::string_view said) {
    const struct {
        std::string_view words;
        std::string_view reason;
    } known[] = {
        {"Too much data", "（压缩包里的数据比它记下的大小多，可能是损坏或恶意的压缩包）"},
        {"Truncated", "（压缩包的数据不完整）"},
        {"truncated", "（压缩包的数据不完整）"},
        {"CRC", "（数据校验不对，压缩包已损坏）"},
        {"checksum", "（数据校验不对，压缩包已损坏）"},
    };
    for (const auto& [words, reason] : known) {
        if (contains(said, words)) return std::string(reason);
    }
    return {};
}

/// Lines of tar's that name no fault in what came out: a name whose bytes aren't UTF-8 is written as the archive holds
/// it, and tar's closing line only says that it said something before.
bool says_nothing_amiss(std::string_view said) {
    constexpr std::string_view harmless[] = {
        "Pathname can't be converted from UTF-8 to current locale.",
        "Pathname cannot be converted from UTF-8 to current locale.",
        "Linkname can't be converted from UTF-8 to current locale.",
        "Error exit delayed from previous errors.",
    };
    for (const auto line : split(said, "\n")) {
        const auto words = strip_prefix(line, "bsdtar: ").value_or(line);
        if (is_blank(words)) continue;
        if (std::find(std::begin(harmless), std::end(harmless), words) == std::end(harmless)) return false;
    }
    return true;
}

/// What tar said of one entry, on the line that begins with its name.
std::string_view said_of(std::string_view said, std::string_view name) {
    for (const auto line : split(said, "\n")) {
        if (line.starts_with(name) && line.substr(name.size()).starts_with(": ")) return line.substr(name.size() + 2);
    }
    return {};
}

/// A failed run that left part of the archive out says what came out, what did not and why, before tar's own words.
/// An entry that tar refused to write through a link of the archive's left nothing, and is told apart from those it
/// gave up on part way.
Failure partly_extracted(const Missing& missing, const KeptOut& kept, const fs::path& target,
                         const AppError& tar_said) {
    const auto raw = strip_prefix(tar_said.text, "解压失败: ").value_or(tar_said.text);
    logger.info("解压到 {} 没有全部完成，bsdtar 的原话: {}", target, raw);
    std::vector<std::string> through_links;
    std::vector<std::string> broken;
    for (const auto& name : missing.broken) {
        (contains(said_of(raw, name), "Cannot extract through symlink") ? through_links : broken).push_back(name);
    }
    std::string text = fmt::format("解压没有全部完成：{} 项已解到 {}", missing.out, target);
    if (!missing.climbing.empty()) {
        text += fmt::format(
            "；{} 的路径指向解压目录之外（含 ../），为安全起见没有解出。这种压缩包可能是故意做成这样的，解出的文件请先检查",
            some_names(missing.climbing));
    }
    if (!through_links.empty()) {
        text += fmt::format("；{} 的路径经过压缩包里的符号链接，bsdtar 拒绝经链接写入，没有解出",
                            some_names(through_links));
    }
    if (!broken.empty()) {
        text += fmt::format("；{} 没有解完整{}，解出的半截文件已删除", some_names(broken), reason_in(raw));
    }
    if (!missing.other.empty()) text += fmt::format("；{} 没有解出", some_names(missing.other));
    if (!missing.moved.empty()) {
        text += fmt::format("；{} 是绝对路径，没有写到它指向的地方，而是去掉开头的 / 或盘符后解在了解压目录里",
                            some_names(missing.moved));
    }
    if (kept.count > 0) {
        text += fmt::format("；{} 在目标文件夹里已有同名的，没有覆盖，也没有解出", some_names(kept.first, kept.count));
    }
    return custom_error("{}。", text);
}

/// A listing that stopped short, at damage or at a bound: bsdtar may skip past the damage, end well and bring out
/// entries that no listing read. What came out is no whole archive and is not placed; the person reads why the
/// listing stopped, and bsdtar's words too.
Failure unread(const AppError& cut, const std::vector<std::string>& tar_said) {
    if (!tar_said.empty()) logger.info("列不全的压缩包，bsdtar 的原话: {}", join(tar_said, "\n"));
    return custom_error("{}，没有解出任何文件", cut.text);
}

/// The steps of the path that bsdtar writes an entry's name to, ".." taken back; nothing for one that climbs out,
/// which bsdtar refuses.
bool written_steps(std::string_view name, std::vector<std::string_view>& steps) {
    steps.clear();
    while (name.starts_with("./")) name.remove_prefix(2);
    const auto written = as_written(name);
    for (size_t start = 0; start <= written.size();) {
        const auto end = std::min(written.find('/', start), written.size());
        const auto step = written.substr(start, end - start);
        start = end + 1;
        if (step.empty() || step == ".") continue;
        if (step != "..") {
            steps.push_back(step);
        } else if (steps.empty()) {
            return false;
        } else {
            steps.pop_back();
        }
    }
    return true;
}

/// The names are held once, as a tree, and each entry that came out is found in the folder of the one above it, so
/// that the check costs what the names hold, however deep they go.
Result<CameOut> came_out(const fs::path& staging, const std::vector<ArchiveEntry>& entries) {
    CameOut came;
    came.node_of.reserve(entries.size());
    std::vector<std::string_view> steps;
    for (const auto& entry : entries) {
        if (!written_steps(entry.name, steps)) {
            came.node_of.emplace_back();
            continue;
        }
        size_t at = NameTree::root;
        for (const auto step : steps) at = came.listed.add(at, step);
        came.node_of.emplace_back(at);
    }
    came.met.assign(came.listed.nodes().size(), false);
    // The node of each folder that the walk is in, by depth.
    std::vector<size_t> folders;
    const TreeVisit visit{.entry = [&](const TreeEntry& entry) {
        folders.resize(entry.depth);
        const auto parent = folders.empty() ? NameTree::root : folders.back();
        const auto found = came.listed.find(parent, entry.name);
        if (!found) {
            const auto above = came.listed.path_of(parent);
            came.stranger = above.empty() ? entry.name : fmt::format("{}/{}", above, entry.name);
            return false;
        }
        came.met[*found] = true;
        folders.push_back(*found);
        return S_ISDIR(entry.info.st_mode) && !came.stranger;
    }};
    TRY(walk_folder_tree(staging, visit));
    return came;
}

Failure stranger_came_out(const std::string& stranger) {
    return custom_error("解出了压缩包列表里没有的 {}，压缩包可能是故意做成这样的，为安全起见没有解出任何文件",
                        to_utf8_lossy(stranger));
}

/// bsdtar ended well, yet not every listed entry is where it wrote them, or one stayed out of the destination as its
/// name was taken there: what is missing is told, as is where the rest went.
Failure not_all_placed(const std::vector<std::string>& missing, const KeptOut& kept, const fs::path& target) {
    std::vector<std::string> told;
    if (!missing.empty()) told.push_back(fmt::format("{} 在 bsdtar 解完后不见了，没有解出", some_names(missing)));
    if (kept.count > 0) {
        told.push_back(
            fmt::format("{} 在目标文件夹里已有同名的，没有覆盖，也没有解出", some_names(kept.first, kept.count)));
    }
    return custom_error("解压没有全部完成：{}；其余的已解到 {}", join(told, "；"), target);
}

}  // namespace

Status only_listed(const fs::path& staging, const std::vector<ArchiveEntry>& entries) {
    const auto came = TRY(came_out(staging, entries));
    if (came.stranger) return stranger_came_out(*came.stranger);
    return {};
}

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
        if (entry.hard_link && !earlier.contains(without_dot_slash(*entry.hard_link))) return entry;
        earlier.insert(without_dot_slash(entry.name));
    }
    return std::nullopt;
}

Status extract_with_tar(const fs::path& archive, const fs::path& dest, ArchiveProgressReporter& reporter,
                        std::stop_token stop, const StagingRecords& records) {
    return extract_with_tar(TRY(ArchiveFile::open(archive)), dest, reporter, std::move(stop), records);
}

Status extract_with_tar(const ArchiveFile& file, const fs::path& dest, ArchiveProgressReporter& reporter,
                        std::stop_token stop, const StagingRecords& records) {
    TRY(tar_program_path());
    const auto& archive = file.path();
    const auto target = fs::absolute(dest);
    const auto own = records.own();
    if (own.hold(target)) return into_own(target);
    auto made = TRY(MadeFolders::make(target, destination_words));
    // The folder that the person named, through a link if it is one, held from here on, and judged as it is held: a
    // folder made on the way and then left by ".." leads wherever its parent does.
    const auto held_dest = TRY(made.open_reached(target, destination_words));
    if (own.hold(held_dest)) return into_own(target);

    // A listing that stops short still names what comes out before that point; an archive in a format that no
    // listing reads is never extracted.
    const auto read = TRY(list_archive_file(file, stop));
    if (read.cut && read.whole_refused) return custom_error("{}，没有解出任何文件", read.cut->text);
    const auto listing = read.cut ? Result<Listing>(fail(*read.cut)) : Result<Listing>(read.entries);
    const auto archive_bytes = static_cast<uint64_t>(file.opened().st_size);
    std::vector<uint64_t> sizes;
    uint64_t total = 0;
    bool sizes_known = listing.has_value();
    if (listing) {
        if (const auto link = link_from_outside(**listing)) {
            return custom_error("压缩包里的硬链接 {} 指向包里没有的 {}，为安全起见不解压", to_utf8_lossy(link->name),
                                to_utf8_lossy(link->hard_link.value_or("")));
        }
        for (const auto& entry : **listing) {
            sizes.push_back(entry.size);
            total = saturating_add(total, entry.size);
            sizes_known = sizes_known && entry.size_known;
        }
    }
    const auto room = room_of(target);
    // A listing bounds what may come out; without one, or with sizes left unknown, the archive's own size does.
    const auto bound =
        sizes_known ? bound_of(**listing, room ? room->block : usual_block) : bound_of_archive(archive_bytes);
    const auto declared = bound.declared;
    if (room && declared && *declared > room->available) {
        return custom_error("解压后有 {}，{} 所在的磁盘只剩 {} 可用，放不下", size_text(*declared), target,
                            size_text(room->available));
    }

    // Entries come out where nothing stands that they could name or write through, on the destination's disk.
    const auto staging =
        TRY_OR(StagingFolder::create_in(held_dest, target, ".tavik-extract", records, made.steps()),
               os_error_number(error) ? folder_refused(folder_not_made, target, *os_error_number(error))
                                      : custom_error("{} {}: {}", folder_not_made, target, error.text));
    OutputGuard guard(staging.reached(), target, bound);
    bool moved = false;
    std::set<std::string> broken;
    std::vector<std::string> tar_said;
    const auto size_at = [&sizes](uint64_t index) { return index < sizes.size() ? sizes[index] : 0; };
    // Nothing beyond names, contents and plain modes: no owner, flag, extended attribute or access list of the
    // archive's, which take room that no listing counts, and, for root, rights. bsdtar reads the file that was listed,
    // under the options that gave the listed names.
    std::vector<std::string> args = {"-x",
                                     "-v",
                                     "--no-same-owner",
                                     "--no-same-permissions",
                                     "--no-xattrs",
                                     "--no-acls",
                                     "--no-fflags",
                                     "--no-mac-metadata",
                                     "-f",
                                     file.name_for_child(),
                                     "-C",
                                     staging.for_child().string()};
    if (!read.options.empty()) args.insert(args.begin() + 2, {"--options", read.options});
    auto ran = run_tracked_tar(
        {
            .args = std::move(args),
            .prefix = "x ",
            .size_of_entry = [&size_at](uint64_t index, const std::string&) { return size_at(index); },
            .done_bytes =
                [&size_at, &staging](const TarRunState& state) {
                    if (!state.current) return state.completed;
                    std::error_code failed;
                    const auto path = staging.reached() / *state.current;
                    const auto on_disk = fs::is_regular_file(fs::symlink_status(path, failed)) && !failed
                                             ? fs::file_size(path, failed)
                                             : 0;
                    return saturating_add(state.completed, std::min(size_at(state.index), failed ? 0 : on_disk));
                },
            .archive_bytes = [archive_bytes] { return archive_bytes; },
            .total_bytes = total,
            .total_entries = sizes.size(),
            .failure_prefix = "解压失败: ",
            .guard = [&](const RunLook& look) -> Result<OutputGuard::Clock::duration> {
                if (!still_there(held_dest, target)) {
                    moved = true;
                    return moved_away(target);
                }
                return guard.look(look);
            },
            .name_of_entry = [&listing](uint64_t index) -> std::optional<std::string> {
                if (!listing || index >= (*listing)->size()) return std::nullopt;
                return (**listing)[index].name;
            },
            .on_failed_entries =
                [&broken](std::vector<std::string> failed) {
                    for (auto& name : failed) broken.insert(without_dot_slash(name));
                },
            .on_said = [&tar_said](std::vector<std::string> said) { tar_said = std::move(said); },
            .room_of_name = [block = room ? room->block
                                          : usual_block](std::string_view shown) { return room_of_name(shown, block); },
        },
        reporter, stop);
    // A stopped run leaves nothing, wherever its folder went.
    if (!ran && (guard.tripped() || moved || stop.stop_requested())) return ran;
    // What tar gave up on part way is no whole file.
    for (const auto& name : broken) remove_part(staging.folder(), without_dot_slash(as_written(name)));
    const auto not_placed = [&target](const AppError& error) {
        return in_our_words(error, fmt::format("解到 {} 时出错", target));
    };
    const auto removed = TRY_OR(tame(staging.reached()), not_placed(error));
    if (removed > 0) logger.warn("解压 {}：{} 个设备文件或管道没有解出", archive, removed);
    if (!still_there(held_dest, target)) return moved_away(target);
    // What bsdtar read must be what was listed: the same bytes, and nothing that the listing did not show.
    if (!file.unchanged()) return custom_error("解压时压缩包被改动了（改写、移动或删除），为安全起见没有解出任何文件");
    if (read.cut) return unread(*read.cut, tar_said);
    const auto came = TRY_OR(came_out(staging.reached(), *read.entries), not_placed(error));
    if (came.stranger) return stranger_came_out(*came.stranger);
    const auto missing = missing_entries(came, *read.entries, broken);
    const auto kept = TRY_OR(place(staging, held_dest, target, own), not_placed(error));
    made.keep();
    if (!ran) {
        if (!missing.climbing.empty() || !missing.other.empty() || !missing.broken.empty() || kept.count > 0) {
            return partly_extracted(missing, kept, target, ran.error());
        }
        if (says_nothing_amiss(strip_prefix(ran.error().text, "解压失败: ").value_or(""))) {
            logger.info("解压 {}：有的名字不是 UTF-8，按压缩包里的原样解出了: {}", archive, ran.error().text);
            return {};
        }
        logger.warn("解压 {} 到 {}：bsdtar 报错，但列出的每一项都解出了: {}", archive, target, ran.error().text);
        return custom_error("解压时{}，但压缩包里列出的每一项都已解到 {}，请检查解出的文件",
                            tar_failure_in_our_words(ran.error().text), target);
    }
    // bsdtar ended well, yet something of what it wrote may have gone since, or stayed out where its name is taken.
    if (!missing.other.empty() || kept.count > 0) return not_all_placed(missing.other, kept, target);
    return {};
}

}  // namespace tavik::archive
