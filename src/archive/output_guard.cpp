#include "archive/output_guard.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <set>
#include <unordered_map>

#include "archive/extraction.h"
#include "base/folder_tree.h"
#include "base/numbers.h"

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
/// A look while tar runs measures only after this many times its last measure's cost has passed: a tree of many
/// entries takes a while to walk, and the look when tar ends measures whatever came before.
constexpr int measure_spacing = 9;

uint64_t rounded_up(uint64_t bytes, uint64_t unit) {
    return bytes % unit == 0 ? bytes : saturating_add(bytes - bytes % unit, unit);
}

uint64_t name_room(size_t length) {
    return folder_fill * rounded_up(name_record + length, name_alignment);
}

/// Every path that the names make, each once, whether listed or only implied by a deeper one, and whether it comes out
/// as a folder. The keys look into the entries' names.
class NameTree {
public:
    struct Node {
        size_t name_length = 0;
        bool folder = false;
    };

    /// The node of the entry's whole path, made with those above it.
    size_t add(std::string_view name) {
        size_t at = root;
        for (size_t start = 0; start <= name.size();) {
            const auto end = std::min(name.find('/', start), name.size());
            const auto part = name.substr(start, end - start);
            start = end + 1;
            if (part.empty() || part == ".") continue;
            if (at != root) nodes_[at].folder = true;
            const auto [found, made] = ids_.try_emplace(Key{at, part}, nodes_.size());
            if (made) nodes_.push_back({part.size()});
            at = found->second;
        }
        return at;
    }

    void mark_folder(size_t node) {
        if (node != root) nodes_[node].folder = true;
    }
    const std::vector<Node>& nodes() const { return nodes_; }

    static constexpr size_t root = SIZE_MAX;

private:
    struct Key {
        size_t parent;
        std::string_view name;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const {
            return std::hash<std::string_view>()(key.name) ^ (std::hash<size_t>()(key.parent) * 0x9E3779B97F4A7C15);
        }
    };

    std::unordered_map<Key, size_t, KeyHash> ids_;
    std::vector<Node> nodes_;
};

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
        bytes = saturating_add(bytes, name_room(node.name_length) + (node.folder ? block : 0));
    }
    return {saturating_add(bytes, declared), names.nodes().size(), declared, 0};
}

OutputBound bound_of_archive(uint64_t archive_bytes) {
    return {saturating_add(saturating_mul(archive_bytes, highest_ratio), room_beyond_declared), std::nullopt,
            std::nullopt, archive_bytes};
}

OutputGuard::OutputGuard(fs::path staging, OutputBound bound) : staging_(std::move(staging)), bound_(bound) {}

Status OutputGuard::look(bool ended) {
    // A disk that is all but full is the first thing to tell, whoever filled it.
    TRY(judge_disk());
    if (ended || measure_due()) return judge_output();
    return {};
}

bool OutputGuard::measure_due() const {
    return !measured_at_ || std::chrono::steady_clock::now() - *measured_at_ >= measure_spacing * measure_cost_;
}

Status OutputGuard::judge_output() {
    const auto start = std::chrono::steady_clock::now();
    const auto measured = output_below(staging_);
    measured_at_ = std::chrono::steady_clock::now();
    measure_cost_ = *measured_at_ - start;
    // What can't be measured can't be let out.
    if (!measured) {
        tripped_ = true;
        return custom_error("量不出解压出的内容（{}），已停止解压", measured.error().text);
    }
    const auto& written = *measured;
    if (written.bytes > bound_.bytes) {
        tripped_ = true;
        if (!bound_.declared) {
            return beyond(fmt::format("压缩包列不出内容，解压出的 {} 已超过 {} 的压缩包所能解出的上限",
                                      size_text(written.bytes), size_text(bound_.archive_bytes)));
        }
        return beyond(fmt::format("解压出的内容 {} 已超过压缩包声明的 {}", size_text(written.bytes),
                                  size_text(*bound_.declared)));
    }
    if (bound_.entries && written.entries > *bound_.entries) {
        tripped_ = true;
        return beyond(fmt::format("解压出的条目 {} 项已超过压缩包列出的 {} 项", written.entries, *bound_.entries));
    }
    return {};
}

Status OutputGuard::judge_disk() {
    const auto room = room_of(staging_);
    if (!room || room->available >= room->floor()) return {};
    tripped_ = true;
    return custom_error("{} 所在的磁盘快满了（只剩 {}），已停止解压", staging_.parent_path(),
                        size_text(room->available));
}

}  // namespace tavik::archive
