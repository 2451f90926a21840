#include "archive/output_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <set>

#include "archive/extraction.h"
#include "base/numbers.h"

namespace tavik::archive {
namespace {

/// Blocks of small files and of folders, which the declared sizes leave out.
constexpr uint64_t room_per_entry = 16 << 10;
constexpr uint64_t room_beyond_declared = 4 << 20;
/// The smaller of these is left free on the disk.
constexpr uint64_t disk_floor = 64 << 20;
constexpr uint64_t disk_floor_share = 50;
/// A look while tar runs measures only after this many times its last measure's cost has passed: a tree of many
/// entries takes a while to walk, and the look when tar ends measures whatever came before.
constexpr int measure_spacing = 9;
constexpr uint64_t block_bytes = 512;

/// Walks with one open folder for each level and no path longer than a name, so a tree deeper than the longest path
/// the system takes is measured too. What can't be read counts as empty: tar is the one to report it.
class BlockCount {
public:
    uint64_t below(const fs::path& folder) {
        std::vector<FolderReader> levels;
        if (auto root = FolderReader::open_at(AT_FDCWD, folder)) levels.push_back(std::move(*root));
        while (!levels.empty()) {
            const auto name = levels.back().next_name();
            if (!name || !*name) {
                levels.pop_back();
                continue;
            }
            const int at = levels.back().descriptor();
            struct stat info {};
            if (::fstatat(at, (*name)->c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            count(info);
            if (S_ISDIR(info.st_mode)) {
                if (auto inner = FolderReader::open_at(at, **name)) levels.push_back(std::move(*inner));
            }
        }
        return bytes_;
    }

private:
    void count(const struct stat& info) {
        if (!S_ISDIR(info.st_mode) && info.st_nlink > 1 && !linked_.insert({info.st_dev, info.st_ino}).second) return;
        bytes_ = saturating_add(bytes_, saturating_mul(static_cast<uint64_t>(info.st_blocks), block_bytes));
    }

    uint64_t bytes_ = 0;
    std::set<std::pair<dev_t, ino_t>> linked_;
};

}  // namespace

uint64_t Room::floor() const {
    return std::min(disk_floor, size / disk_floor_share);
}

std::optional<Room> room_of(const fs::path& folder) {
    struct statvfs volume {};
    if (::statvfs(folder.c_str(), &volume) != 0) return std::nullopt;
    return Room{static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize,
                static_cast<uint64_t>(volume.f_blocks) * volume.f_frsize};
}

uint64_t bytes_below(const fs::path& folder) {
    return BlockCount().below(folder);
}

OutputGuard::OutputGuard(fs::path staging, std::optional<uint64_t> declared, uint64_t entries)
    : staging_(std::move(staging)),
      declared_(declared),
      allowance_(saturating_add(saturating_add(declared.value_or(0), saturating_mul(entries, room_per_entry)),
                                room_beyond_declared)) {}

Status OutputGuard::look(bool ended) {
    if (declared_ && (ended || measure_due())) TRY(judge_output());
    return judge_disk();
}

bool OutputGuard::measure_due() const {
    return !measured_at_ || std::chrono::steady_clock::now() - *measured_at_ >= measure_spacing * measure_cost_;
}

Status OutputGuard::judge_output() {
    const auto start = std::chrono::steady_clock::now();
    const auto written = bytes_below(staging_);
    measured_at_ = std::chrono::steady_clock::now();
    measure_cost_ = *measured_at_ - start;
    if (written <= allowance_) return {};
    tripped_ = true;
    return custom_error("解压出的内容已超过压缩包声明的 {}，已停止（可能是恶意的压缩包）", size_text(*declared_));
}

Status OutputGuard::judge_disk() {
    const auto room = room_of(staging_);
    if (!room || room->available >= room->floor()) return {};
    tripped_ = true;
    return custom_error("{} 所在的磁盘快满了（只剩 {}），已停止解压", staging_.parent_path(),
                        size_text(room->available));
}

}  // namespace tavik::archive
