/*
 * Writes archives by running tar, and settles names and formats beforehand. A format comes from a
 * word or from a file name, is checked against what this machine can write, and gives the target
 * its ending. `compress_with_tar` first measures the sources within fixed bounds, then runs tar
 * and looks up each entry that tar names in those measurements to tell how far it is. During the
 * run a guard watches the disk and the caller can withdraw; the failure hook removes the output.
 */
#include "archive/compression.h"

#include <sys/stat.h>

#include <map>

#include "archive/listing.h"
#include "archive/output_guard.h"
#include "base/folder_tree.h"
#include "base/log.h"
#include "base/numbers.h"
#include "base/text.h"

namespace tavik::archive {
namespace {

constexpr Logger logger{"tavik_lib::services::archive"};

using namespace std::chrono_literals;

// Both ways of recognising a format go through this list, so a new format must be added here as
// well as to `format_word`.
constexpr ArchiveFormat formats[] = {ArchiveFormat::Zip,   ArchiveFormat::SevenZip, ArchiveFormat::TarGz,
                                     ArchiveFormat::TarXz, ArchiveFormat::TarBz2,   ArchiveFormat::TarZst,
                                     ArchiveFormat::Tar};
// Measuring comes before tar starts and so delays it. Past this time tar runs without totals.
constexpr auto measure_time = 1500ms;
// The count is compared before a name is added, so the map can reach 100,000 names: with 99,999
// held one more goes in, with 100,000 the next is refused.
constexpr size_t measured_names = 99'999;

/// Names beyond this, all told, give measuring up: a deep tree's names grow with the square of its depth.
constexpr size_t measured_name_bytes = 16 << 20;

// Sizes by the name an entry has in the archive, such as "docs/a.txt", because that is what tar's
// output is matched against.
struct Measure {
    std::map<std::string, uint64_t> sizes;
    uint64_t total = 0;
    std::chrono::steady_clock::time_point deadline;
    size_t name_bytes = 0;

    /// False when measuring is given up.
    bool record(std::string name, uint64_t size) {
        if (sizes.size() > measured_names || std::chrono::steady_clock::now() > deadline) return false;
        name_bytes += name.size();
        if (name_bytes > measured_name_bytes) return false;
        sizes[std::move(name)] = size;
        // Stays at the largest value instead of wrapping round to a small total.
        total = saturating_add(total, size);
        return true;
    }

    /// A source under its own name and, for a folder, all below it, in the bounds of a walk however deep.
    bool walk(const std::string& name, const fs::path& path) {
        struct stat info {};
        // A source that can't be looked at is left out of the count but doesn't end the measuring.
        // lstat counts a link as itself, not as what it points to.
        if (::lstat(path.c_str(), &info) != 0) return true;
        if (!S_ISDIR(info.st_mode)) return record(name, static_cast<uint64_t>(info.st_size));
        if (!record(name, 0)) return false;
        // The names of the folders above the entry met, each after a "/".
        std::string above = name;
        std::vector<size_t> ends{above.size()};
        bool going = true;
        const TreeVisit visit{
            .entry =
                [&](const TreeEntry& entry) {
                    // Entries may still arrive after measuring was given up; they are turned away
                    // uncounted.
                    if (!going) return false;
                    // Cuts the path back to the entry's parent. From "docs" with ends {4}, folder
                    // "img" at depth 0 makes "docs/img" and ends {4, 8}. A file at depth 1 goes
                    // below that; the next entry at depth 0 cuts back to 4 characters, so "z.txt"
                    // becomes "docs/z.txt".
                    ends.resize(entry.depth + 1);
                    above.resize(ends.back());
                    auto entry_name = fmt::format("{}/{}", above, entry.name);
                    const bool folder = S_ISDIR(entry.info.st_mode);
                    going = record(entry_name, folder ? 0 : static_cast<uint64_t>(entry.info.st_size));
                    if (going && folder) {
                        above = std::move(entry_name);
                        ends.push_back(above.size());
                    }
                    return going && folder;
                },
        };
        (void)walk_folder_tree(path, visit);
        // The walk's own result isn't used: a folder that could be read only in part counts with
        // what was met.
        return going;
    }
};

}  // namespace

std::string_view format_word(ArchiveFormat format) {
    switch (format) {
        case ArchiveFormat::Zip:
            return "zip";
        case ArchiveFormat::SevenZip:
            return "7z";
        case ArchiveFormat::TarGz:
            return "tar.gz";
        case ArchiveFormat::TarXz:
            return "tar.xz";
        case ArchiveFormat::TarBz2:
            return "tar.bz2";
        case ArchiveFormat::TarZst:
            return "tar.zst";
        case ArchiveFormat::Tar:
            return "tar";
    }
    // Reached only by a value that is no enumerator. The switch has no default, so that a compiler
    // can warn about a format left out.
    return "zip";
}

Result<ArchiveFormat> parse_archive_format(const std::optional<std::string>& text) {
    // Missing or empty text means zip. Text of nothing but spaces isn't empty, so it is trimmed to
    // nothing and refused.
    if (!text || text->empty()) return ArchiveFormat::Zip;
    const auto word = ascii_lower(trim(*text));
    for (const auto format : formats) {
        if (format_word(format) == word) return format;
    }
    return invalid_input("不认识的压缩格式: {}", *text);
}

Result<ArchiveFormat> archive_format_from_name(const fs::path& target) {
    const auto name = ascii_lower(target.filename().string());
    std::optional<ArchiveFormat> found;
    for (const auto format : formats) {
        const auto word = format_word(format);
        // The longest ending wins, whatever the order of the list. "Backup.TAR.GZ" is lowered
        // first and then fits only "tar.gz", since ".tar" isn't at its end.
        if (name.ends_with(fmt::format(".{}", word)) && (!found || format_word(*found).size() < word.size()))
            found = format;
    }
    if (!found) {
        return invalid_input("从文件名看不出压缩格式: {}。请用 .zip / .7z / .tar.gz 这类扩展名。",
                             target.filename().string());
    }
    return *found;
}

// `compress_with_tar` doesn't check this itself, so its callers ask here first.
Status ensure_format_writable(ArchiveFormat format) {
    const auto& writable = archive_support_get().write;
    for (const auto& word : writable) {
        if (equals_ignoring_ascii_case(word, format_word(format))) return {};
    }
    return invalid_input("这台电脑上的归档工具写不了 .{}（本机可写: {}）", format_word(format), join(writable, " / "));
}

Result<fs::path> compress_target_beside(const std::vector<fs::path>& sources, ArchiveFormat format) {
    if (sources.empty() || sources.front().parent_path().empty()) return invalid_input("取不到所在目录");
    const auto folder = sources.front().parent_path();
    // One source lends its name without the last extension: "/home/a/report.txt" gives
    // "report.zip" for zip. Several take the name of the first one's folder.
    auto base = sources.size() == 1 ? sources.front().stem().string() : folder.filename().string();
    // The root folder has no name of its own, so sources directly in it end up here.
    if (base.empty()) base = "archive";
    return free_name(folder, base, fmt::format(".{}", format_word(format)));
}

Status compress_with_tar(const std::vector<fs::path>& sources, const fs::path& target,
                         ArchiveProgressReporter& reporter, bool measure, std::stop_token stop,
                         const fs::path& shown_folder, const std::function<Status()>& wanted) {
    TRY(tar_program_path());
    if (sources.empty()) return invalid_input("没有要压缩的文件");
    // Has to come before the run: tar would write over a file that is there, and the failure hook
    // would remove it.
    if (path_exists_or_link(target)) return invalid_input("{} 已存在", target.filename().string());
    const auto output = fs::absolute(target);
    const auto folder = output.parent_path();
    const auto shown = shown_folder.empty() ? folder : shown_folder;

    Measure measured{.deadline = std::chrono::steady_clock::now() + measure_time};
    bool measuring = measure;
    for (const auto& source : sources) {
        if (!measuring) break;
        const auto name = source.filename().string();
        measuring = !name.empty() && measured.walk(name, source);
    }
    // Half a measurement would give totals that are too small, so all of it is dropped: the totals
    // are then 0 and each entry counts as 0 bytes.
    if (!measuring) measured = {};

    // `-a` picks the format from the target's ending. `-v` makes tar name each entry it adds, and
    // those lines, known by their prefix "a ", drive the progress.
    std::vector<std::string> args{"-a", "-c", "-v", "-f", output.string(), "-s", std::string(strip_dot_slash)};
    for (const auto& source : sources) {
        const auto absolute = fs::absolute(source);
        // The root is its own parent, so there is no folder to enter for it.
        if (!absolute.has_parent_path() || absolute.parent_path() == absolute)
            return invalid_input("取不到父目录: {}", source);
        if (absolute.filename().empty() || names_no_file(absolute.filename().string()))
            return invalid_input("取不到文件名: {}", source);
        // Entering each source's parent keeps the full path out of the archive and lets sources
        // come from different folders. The parents are absolute, because tar takes a relative `-C`
        // from the folder entered before it.
        args.insert(args.end(),
                    {"-C", absolute.parent_path().string(), as_member_argument(absolute.filename().string())});
    }
    // Only the map is moved out; `measured.total` is still read below. The callback holds the map
    // by reference, so it must live until the run ends.
    const auto sizes = std::move(measured.sizes);
    // What tar writes stops before the disk's floor. What it reads can't bound that beforehand: a folder much larger
    // than the disk's room may still compress into it.
    auto guard = OutputGuard::floor_only(folder, shown, "压缩");
    std::vector<std::string> tar_said;
    bool wanted_gone = false;
    auto ran = run_tracked_tar(
        {
            .args = std::move(args),
            .prefix = "a ",
            .size_of_entry =
                [&sizes](uint64_t, const std::string& name) {
                    const auto found = sizes.find(name);
                    return found == sizes.end() ? 0 : found->second;
                },
            .done_bytes = [](const TarRunState& state) { return state.completed; },
            .archive_bytes =
                [&output] {
                    std::error_code failed;
                    const auto size = fs::file_size(output, failed);
                    // Until tar has created the file its size can't be read, which counts as 0.
                    return failed ? 0 : size;
                },
            .total_bytes = measured.total,
            .total_entries = sizes.size(),
            .failure_prefix = "压缩失败: ",
            .guard = [&guard, &wanted, &wanted_gone](const RunLook& look) -> decltype(guard.look(look)) {
                // Asks the caller first. The flag marks an error that came from the caller, so
                // that it is returned unchanged below and not retold as a failure of tar.
                if (wanted) TRY_OR(wanted(), (wanted_gone = true, Failure(error)));
                return guard.look(look);
            },
            .on_failure =
                [&output] {
                    std::error_code ignored;
                    fs::remove(output, ignored);
                },
            .on_said = [&tar_said](std::vector<std::string> said) { tar_said = std::move(said); },
        },
        reporter, stop);
    // A run that tar itself failed is told in our words; tar's own, which are English, go to the log.
    if (ran || guard.tripped() || wanted_gone || stop.stop_requested()) return ran;
    logger.warn("压缩 {} 失败: {}", output, ran.error().text);
    // With no words from tar there is nothing to retell, so the run's own error goes back.
    if (tar_said.empty()) return ran;
    return custom_error("压缩失败: {}，没有写出 {}", tar_failure_in_our_words(join(tar_said, "\n")),
                        output.filename().string());
}

}  // namespace tavik::archive
