#include "folder_lock/volume/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "base/log.h"
#include "encrypted_files/container.h"
#include "folder_lock/volume/deep_paths.h"
#include "folder_lock/volume/volume_files.h"

namespace tavik::folder_lock {
namespace {

constexpr Logger logger{"tavik_lib::services::folder_lock::journal"};
constexpr size_t frame_length_bytes = 4;
constexpr size_t longest_record = 64 << 20;

std::string frame(std::string_view sealed) {
    std::string bytes(frame_length_bytes, '\0');
    for (size_t i = 0; i < frame_length_bytes; ++i) bytes[i] = static_cast<char>((sealed.size() >> (8 * i)) & 0xff);
    bytes.append(sealed);
    return bytes;
}

/// A path made of plain names only, so that no record can reach outside the volume.
std::optional<fs::path> inside(const fs::path& root, std::string_view relative) {
    fs::path result = root;
    size_t start = 0;
    while (start <= relative.size() && !relative.empty()) {
        const auto end = std::min(relative.find('/', start), relative.size());
        const auto name = relative.substr(start, end - start);
        if (!is_plain_component(name)) return std::nullopt;
        result /= std::string(name);
        start = end + 1;
    }
    return result;
}

std::vector<JournalRecord> read_records(const Secret& key, std::string_view bytes) {
    std::vector<JournalRecord> records;
    size_t at = 0;
    while (bytes.size() - at >= frame_length_bytes) {
        size_t length = 0;
        for (size_t i = 0; i < frame_length_bytes; ++i) length |= size_t(uint8_t(bytes[at + i])) << (8 * i);
        at += frame_length_bytes;
        if (length > longest_record || bytes.size() - at < length) break;
        const auto plaintext = encrypted_files::read_cipher_bytes(key, bytes.substr(at, length));
        if (!plaintext) break;
        auto record = parse_record<JournalRecord>(plaintext->expose());
        if (!record) break;
        records.push_back(std::move(*record));
        at += length;
    }
    if (at != bytes.size()) logger.warn("日志末尾有 {} 字节不完整，已忽略", bytes.size() - at);
    return records;
}

/// The indexes that a replay changes, read once and saved at the end.
class Replay {
public:
    Replay(const Secret& key, const fs::path& root) : key_(key), root_(root) {}

    Status apply(const JournalStep& step) {
        if (step.from && step.to) return move(*step.from, *step.to);
        if (step.rm) return remove(*step.rm);
        const auto folder = inside(root_, step.d);
        if (!folder || !is_folder_deep(*folder)) return {};  // Its folder went later; so did what it held.
        auto* index = TRY(index_of(*folder));
        if (step.put) index->upsert(*step.put);
        if (step.del) std::erase_if(index->e, [&](const DirEntry& entry) { return entry.n == *step.del; });
        return {};
    }

    Status save() {
        for (const auto& [folder, index] : indexes_) {
            if (is_folder_deep(folder)) TRY(save_dir_index(key_, folder, index));
        }
        return {};
    }

private:
    Result<DirIndex*> index_of(const fs::path& folder) {
        auto found = indexes_.find(folder);
        if (found == indexes_.end()) found = indexes_.emplace(folder, TRY(load_dir_index_copy(key_, folder))).first;
        return &found->second;
    }

    Status move(std::string_view from, std::string_view to) {
        const auto source = inside(root_, from);
        const auto target = inside(root_, to);
        // Where the object is now is where it ended: replaying its moves from there ends there again. A move into a
        // folder that is gone since can't have been its last one, as it can only have left before that folder went.
        if (!source || !target || !exists_deep(*source) || !is_folder_deep(target->parent_path())) return {};
        if (rename_deep(*source, *target) != 0) {
            return io_error("重放日志时移动 {} → {} 失败: {}", from, to, std::strerror(errno));
        }
        forget_cached_indexes_below(*source);
        return {};
    }

    Status remove(std::string_view relative) {
        const auto object = inside(root_, relative);
        if (!object || !exists_deep(*object)) return {};
        forget_cached_indexes_below(*object);
        indexes_.erase(*object);
        if (const auto removed = remove_tree_deep(*object); !removed) {
            logger.warn("重放日志时删除 {} 失败: {}", *object, removed.error().message());
        }
        return {};
    }

    const Secret& key_;
    const fs::path& root_;
    std::map<fs::path, DirIndex> indexes_;
};

}  // namespace

Result<IndexJournal> IndexJournal::open(const Secret& key, const fs::path& volume_root) {
    auto file = TRY(open_file(volume_root / journal_file_name, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW));
    TRY(sync_folder(volume_root));
    return IndexJournal(key, volume_root, std::move(file));
}

Status IndexJournal::append(const JournalRecord& record) {
    std::string sealed;
    TRY(encrypted_files::write_cipher_bytes(key_, encrypted_files::directory_index_payload, dump_record(record),
                                            sealed));
    const auto bytes = frame(sealed);
    // O_APPEND and a single write: a kill between two records never leaves half of one.
    const auto written = ::write(file_.get(), bytes.data(), bytes.size());
    if (written < 0) return os_error(errno);
    if (static_cast<size_t>(written) != bytes.size()) return io_error("日志写入不完整");
    return {};
}

Status IndexJournal::sync() const {
    if (fdatasync(file_.get()) != 0) return os_error(errno);
    return {};
}

Status IndexJournal::reset() {
    if (ftruncate(file_.get(), 0) != 0) return os_error(errno);
    TRY(sync());
    return drop_sealed();
}

bool IndexJournal::has_sealed() const {
    return path_exists_or_link(root_ / sealed_journal_name);
}

Status IndexJournal::seal() {
    if (has_sealed()) return io_error("上一次保存索引还没有完成");
    TRY(sync());
    if (rename((root_ / journal_file_name).c_str(), (root_ / sealed_journal_name).c_str()) != 0) {
        return os_error(errno);
    }
    auto next = open_file(root_ / journal_file_name, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW);
    if (!next) {
        // Back as it was: the one journal holds everything again.
        rename((root_ / sealed_journal_name).c_str(), (root_ / journal_file_name).c_str());
        return fail(next.error());
    }
    file_ = std::move(*next);
    return sync_folder(root_);
}

Status IndexJournal::drop_sealed() {
    if (unlink((root_ / sealed_journal_name).c_str()) != 0 && errno != ENOENT) return os_error(errno);
    return sync_folder(root_);
}

Result<bool> replay_index_journal(const Secret& key, const fs::path& volume_root) {
    Replay replay(key, volume_root);
    bool found = false;
    size_t replayed = 0;
    // The sealed journal holds the older changes.
    for (const auto name : {sealed_journal_name, journal_file_name}) {
        auto file = open_entry(volume_root, name, O_RDONLY);
        if (!file && file.error().kind == ErrorKind::NotFound) continue;
        if (!file) return fail(file.error());
        found = true;
        const auto records = read_records(key, TRY(read_up_to(*file, std::numeric_limits<size_t>::max() - 1)));
        for (const auto& record : records) {
            for (const auto& step : record.steps) TRY(replay.apply(step));
        }
        replayed += records.size();
    }
    if (!found) return false;
    TRY(replay.save());
    TRY(sync_folder(volume_root));
    for (const auto name : {journal_file_name, sealed_journal_name}) {
        if (unlink((volume_root / name).c_str()) != 0 && errno != ENOENT) return os_error(errno);
    }
    TRY(sync_folder(volume_root));
    if (replayed > 0) logger.info("已重放索引日志: {} 条记录 · {}", replayed, volume_root);
    return true;
}

}  // namespace tavik::folder_lock
