#include "archive/output_guard.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <csignal>
#include <set>

#include "archive/extraction.h"
#include "archive/name_tree.h"
#include "base/folder_tree.h"
#include "base/numbers.h"
#include "base/text.h"

namespace tavik::archive {
namespace {

/// What a file system may keep beyond the entries' own needs, once for the whole run.
constexpr uint64_t room_beyond_declared = 4 << 20;
/// A name's record in its folder: a fixed part and the name, rounded, in blocks that splitting leaves half full.
constexpr uint64_t name_record = 8;
constexpr uint64_t name_alignment = 8;
constexpr uint64_t folder_fill = 2;
/// Deflate's limit; zeros in other compressions go further, but nothing that a damaged honest archive holds does.
constexpr uint64_t highest_ratio = 1032;
/// The smaller of these is left free on the disk.
constexpr uint64_t disk_floor = 64 << 20;
constexpr uint64_t disk_floor_share = 50;
constexpr uint64_t smallest_block = 512;
/// The part of what a disk has free that is kept for the blocks that a file's data needs beyond itself.
constexpr uint64_t metadata_share = 64;
/// A walk while tar runs comes only after this many times its last walk's cost has passed: a tree of many entries
/// takes a while to walk, while what tar writes is judged at every look, and the look when tar ends walks it all.
constexpr int measure_spacing = 9;
constexpr auto longest_walk_while_running = std::chrono::milliseconds(20);

uint64_t rounded_up(uint64_t bytes, uint64_t unit) {
    return bytes % unit == 0 ? bytes : saturating_add(bytes - bytes % unit, unit);
}

uint64_t name_room(size_t length) {
    return folder_fill * rounded_up(name_record + length, name_alignment);
}

/// What an entry takes in its folder by its name, and as a folder its own block.
uint64_t entry_room(size_t name_length, bool folder, uint64_t block) {
    return name_room(name_length) + (folder ? block : 0);
}

Failure beyond(std::string_view what) {
    return custom_error("{}，已停止（可能是恶意的压缩包）", what);
}

}  // namespace

uint64_t Room::floor() const {
    return std::min(disk_floor, size / disk_floor_share);
}

std::optional<Room> room_of(const fs::path& folder) {
    struct statvfs volume {};
    if (::statvfs(folder.c_str(), &volume) != 0) return std::nullopt;
    return Room{static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize,
                static_cast<uint64_t>(volume.f_blocks) * volume.f_frsize,
                std::max<uint64_t>({volume.f_frsize, volume.f_bsize, smallest_block})};
}

Status require_room(const fs::path& folder, uint64_t bytes, uint64_t spare, std::string_view what) {
    const auto room = room_of(folder);
    if (!room || room->available >= saturating_add(saturating_add(bytes, room->floor()), spare)) return {};
    return custom_error("{}，{} 所在的磁盘只剩 {} 可用（要给别的程序留出 {}），放不下", what, folder,
                        size_text(room->available), size_text(room->floor()));
}

Result<Output> output_below(const fs::path& folder) {
    Output output;
    std::set<std::pair<dev_t, ino_t>> linked;
    const TreeVisit visit{.entry =
                              [&](const TreeEntry& entry) {
                                  const auto& info = entry.info;
                                  ++output.entries;
                                  if (S_ISDIR(info.st_mode)) {
                                      // A folder that an archive shut is measured all the same.
                                      (void)make_folder_ours(entry);
                                  }
                                  if (!S_ISREG(info.st_mode)) {
                                      output.bytes = saturating_add(
                                          output.bytes, saturating_mul(static_cast<uint64_t>(info.st_blocks), 512));
                                  } else if (info.st_nlink <= 1 || linked.insert({info.st_dev, info.st_ino}).second) {
                                      output.bytes = saturating_add(output.bytes, static_cast<uint64_t>(info.st_size));
                                  }
                                  return true;
                              },
                          .miss_nothing = true};
    TRY(walk_folder_tree(folder, visit));
    return output;
}

OutputBound bound_of(const std::vector<ArchiveEntry>& entries, uint64_t block) {
    NameTree names;
    uint64_t declared = 0;
    uint64_t bytes = room_beyond_declared;
    for (const auto& entry : entries) {
        const auto node = names.add(entry.name);
        switch (entry.kind) {
            case EntryKind::File:
            case EntryKind::HardLink:
                declared = saturating_add(declared, entry.size);
                break;
            case EntryKind::Folder:
                names.mark_folder(node);
                break;
            case EntryKind::Symlink:
                bytes = saturating_add(bytes, rounded_up(entry.link_bytes, block));
                break;
            case EntryKind::Other:
                break;
        }
    }
    for (const auto& node : names.nodes()) {
        bytes = saturating_add(bytes, entry_room(node.name().size(), node.folder(), block));
    }
    return {saturating_add(bytes, declared), names.nodes().size(), entries.size(), declared, 0};
}

uint64_t room_of_name(std::string_view shown, uint64_t block) {
    const bool folder = shown.ends_with('/');
    const auto path = strip_end(shown, "/");
    const auto slash = path.rfind('/');
    const auto step = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return entry_room(step.size(), folder, block);
}

OutputBound bound_of_archive(uint64_t archive_bytes) {
    return {saturating_add(saturating_mul(archive_bytes, highest_ratio), room_beyond_declared), std::nullopt,
            std::nullopt, std::nullopt, archive_bytes};
}

std::optional<uint64_t> written_by(pid_t process) {
    const auto text = read_file(fmt::format("/proc/{}/io", process), 4096);
    if (!text) return std::nullopt;
    for (const auto line : split(*text, "\n")) {
        if (const auto count = strip_prefix(line, "wchar: ")) return parse_number<uint64_t>(*count);
    }
    return std::nullopt;
}

OutputGuard::OutputGuard(fs::path staging, fs::path dest, OutputBound bound)
    : staging_(std::move(staging)),
      dest_(std::move(dest)),
      bound_(bound),
      written_(std::pair{Clock::now(), uint64_t{0}}),
      looked_at_(written_->first) {}

OutputGuard OutputGuard::floor_only(fs::path folder, fs::path dest, std::string_view act) {
    OutputGuard guard(std::move(folder), std::move(dest), {.bytes = std::numeric_limits<uint64_t>::max()});
    guard.act_ = act;
    guard.walks_ = false;
    return guard;
}

Result<OutputGuard::Clock::duration> OutputGuard::look(const RunLook& run) {
    const auto now = Clock::now();
    // A busy machine brings a look later than it was asked for; what tar writes meanwhile is kept from the floor too.
    // The longest such delay of late fades, a tenth at each look.
    lag_ = std::max(std::chrono::duration_cast<Clock::duration>(lag_ * 0.9), now - looked_at_ - asked_);
    looked_at_ = now;
    const auto written = run.ended || !run.writer ? std::nullopt : written_by(*run.writer);
    if (written) {
        const auto told = std::min(*written, run.told_bytes);
        const auto own = *written - told;
        const auto [then, before] = *written_;
        const double seconds = std::chrono::duration<double>(now - then).count();
        if (seconds > 0 && own > before) {
            peak_pace_ = std::max(peak_pace_, static_cast<double>(own - before) / seconds);
        }
        written_ = std::pair{now, std::max(own, before)};
    }
    named_room_ = std::max(named_room_, run.named_room);
    // A disk that is all but full is the first thing to tell, whoever filled it.
    const auto room = room_of(staging_);
    TRY(judge_disk(room));
    // The system stopped a tar that went to write past its cap.
    if (capped_ && run.signal == SIGXFSZ) {
        tripped_ = true;
        if (capped_by_disk_) return full_disk(room);
        return stopped_at_cap();
    }
    if (written && written_->second > bound_.bytes) {
        tripped_ = true;
        return too_much(written_->second);
    }
    if (bound_.listed && run.named_entries > *bound_.listed) {
        tripped_ = true;
        return too_many(run.named_entries, *bound_.listed);
    }
    // A long walk holds the looks back: while tar's own count is read, one comes only when the tree is quick to walk,
    // and always once tar has ended.
    if (walks_ && (run.ended || (measure_due() && (!written || measure_cost_ < longest_walk_while_running))))
        TRY(judge_output());
    if (run.writer) cap(*run.writer, room);
    asked_ = next_look(room);
    return asked_;
}

uint64_t OutputGuard::output_estimate() const {
    // The walk counts what tar's writes don't: folders, links and names; a name given since is its room at the most.
    const auto written = written_ ? written_->second : 0;
    const auto since = saturating_add(measured_bytes_, saturating_sub(written, walked_written_));
    return saturating_add(std::max(written, since), saturating_sub(named_room_, walked_named_room_));
}

uint64_t OutputGuard::bound_left() const {
    return saturating_sub(saturating_add(bound_.bytes, output_margin - output_margin / 2), output_estimate());
}

uint64_t OutputGuard::headroom(const std::optional<Room>& room) const {
    auto left = bound_left();
    if (room) {
        // Data takes blocks of the disk's own beyond what it holds: a part of what is free is kept for them.
        const auto free = saturating_sub(room->available, saturating_add(room->floor(), reserve()));
        left = std::min(left, free - free / metadata_share);
    }
    return left;
}

void OutputGuard::cap(pid_t writer, const std::optional<Room>& room) {
    // No file that tar writes may grow past what is left, counted from where its writing stands: the system stops it
    // there, between looks too. Files it opens later get the same cap until the next look lowers it.
    uint64_t furthest = 0;
    const auto fds = fmt::format("/proc/{}/fdinfo", writer);
    std::error_code failed;
    for (const auto& fd : fs::directory_iterator(fds, failed)) {
        const auto info = read_file(fd.path(), 4096).value_or("");
        std::optional<uint64_t> position;
        bool writes = false;
        for (const auto line : split(info, "\n")) {
            if (const auto pos = strip_prefix(line, "pos:")) position = parse_number<uint64_t>(strip(*pos, " \t"));
            if (const auto flags = strip_prefix(line, "flags:")) {
                const auto bits = std::strtoul(std::string(strip(*flags, " \t")).c_str(), nullptr, 8);
                writes = (bits & O_ACCMODE) != O_RDONLY;
            }
        }
        if (writes && position) furthest = std::max(furthest, *position);
    }
    const auto left = headroom(room);
    const auto most = saturating_add(furthest, left);
    if (capped_ && *capped_ <= most) return;
    if (!capped_) {
        // A tar stopped at its cap leaves no image of itself behind: a limit of one byte is the one that the system
        // also keeps from a program that collects such images.
        struct rlimit core {};
        if (::prlimit(writer, RLIMIT_CORE, nullptr, &core) == 0 && core.rlim_max != 0) {
            core.rlim_cur = 1;
            (void)::prlimit(writer, RLIMIT_CORE, &core, nullptr);
        }
    }
    struct rlimit limit {};
    if (::prlimit(writer, RLIMIT_FSIZE, nullptr, &limit) != 0) return;
    limit.rlim_cur = std::min<rlim_t>(most, limit.rlim_max);
    if (::prlimit(writer, RLIMIT_FSIZE, &limit, nullptr) != 0) return;
    capped_ = most;
    capped_by_disk_ = left < bound_left();
}

OutputGuard::Clock::duration OutputGuard::next_look(const std::optional<Room>& room) const {
    const double seconds = static_cast<double>(headroom(room)) / std::max(peak_pace_, least_pace);
    const auto wait = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    return std::clamp(wait, quickest_look, slowest_look);
}

bool OutputGuard::measure_due() const {
    return !measured_at_ || Clock::now() - *measured_at_ >= measure_spacing * measure_cost_;
}

Failure OutputGuard::too_much(uint64_t written) {
    if (!bound_.declared) {
        return beyond(fmt::format("压缩包列不出内容，解压出的 {} 已超过 {} 的压缩包所能解出的上限", size_text(written),
                                  size_text(bound_.archive_bytes)));
    }
    return beyond(
        fmt::format("解压出的内容 {} 已超过压缩包声明的 {}", size_text(written), size_text(*bound_.declared)));
}

Failure OutputGuard::stopped_at_cap() {
    // tar went to write past its cap, or to set a file's size beyond it, which writes nothing: what it wrote is what
    // the walk finds, however far it meant to go. Its own count is only the fallback, as it still holds whatever names
    // it printed that were not read yet.
    const auto measured = output_below(staging_);
    const auto written = measured ? measured->bytes : (written_ ? written_->second : 0);
    if (!bound_.declared) {
        return beyond(fmt::format("压缩包列不出内容，解压出的 {} 之后，要写的已超过 {} 的压缩包所能解出的上限",
                                  size_text(written), size_text(bound_.archive_bytes)));
    }
    return beyond(fmt::format("解压出的内容 {} 之后，要写的已超过压缩包声明的 {}", size_text(written),
                              size_text(*bound_.declared)));
}

Status OutputGuard::judge_output() {
    // What tar had done before the walk began is in what the walk finds.
    walked_written_ = written_ ? written_->second : 0;
    walked_named_room_ = named_room_;
    const auto start = Clock::now();
    const auto measured = output_below(staging_);
    measured_at_ = Clock::now();
    measure_cost_ = *measured_at_ - start;
    // What can't be measured can't be let out.
    if (!measured) {
        tripped_ = true;
        return custom_error("量不出解压出的内容（{}），已停止解压", measured.error().text);
    }
    const auto& output = *measured;
    measured_bytes_ = output.bytes;
    if (output.bytes > bound_.bytes) {
        tripped_ = true;
        return too_much(output.bytes);
    }
    if (bound_.entries && output.entries > *bound_.entries) {
        tripped_ = true;
        return too_many(output.entries, *bound_.entries);
    }
    return {};
}

uint64_t OutputGuard::reserve() const {
    return static_cast<uint64_t>(peak_pace_ * std::chrono::duration<double>(quickest_look + lag_).count());
}

Status OutputGuard::judge_disk(const std::optional<Room>& room) {
    // What tar writes, at the pace it was seen to, before the next look could come: it must not take the floor.
    if (!room || room->available >= saturating_add(room->floor(), reserve())) return {};
    tripped_ = true;
    return full_disk(room);
}

Failure OutputGuard::too_many(uint64_t entries, uint64_t most) const {
    return beyond(fmt::format("解压出的条目 {} 项已超过压缩包列出的 {} 项", entries, most));
}

Failure OutputGuard::full_disk(const std::optional<Room>& room) const {
    return custom_error("{} 所在的磁盘快满了（只剩 {}），已停止{}", dest_, size_text(room ? room->available : 0), act_);
}

}  // namespace tavik::archive
