#include "folder_lock/volume/dir_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>

#include "base/encoding.h"
#include "base/log.h"
#include "base/random.h"
#include "base/scope_exit.h"
#include "crypto/digest.h"
#include "encrypted_files/container.h"
#include "folder_lock/volume/deep_paths.h"
#include "folder_lock/volume/volume_files.h"

namespace tavik::folder_lock {
namespace {

constexpr Logger stats_logger{"tavik_lib::services::folder_lock::dirindex::stats"};
constexpr size_t cache_capacity = 512;
constexpr size_t longest_index = 256 << 20;

using Clock = std::chrono::steady_clock;

uint64_t nanoseconds_since(Clock::time_point start) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

/// Which key an index was opened with, so that a folder of another volume at the same path is never served from
/// the cache; keyed, so that it tells nothing of the key.
std::string key_mark(const Secret& key) {
    return crypto::hmac(crypto::Hash::Sha256, key.expose(), "tavik dir index cache");
}

class DirIndexCache {
public:
    std::shared_ptr<const DirIndex> find(const fs::path& folder, const std::string& mark) {
        const std::lock_guard lock(mutex_);
        ++uses_;
        const auto found = entries_.find(folder.native());
        if (found == entries_.end() || found->second.mark != mark) return nullptr;
        found->second.last_use = uses_;
        return found->second.index;
    }

    void insert(const fs::path& folder, std::string mark, std::shared_ptr<const DirIndex> index) {
        const std::lock_guard lock(mutex_);
        ++uses_;
        entries_[folder.native()] = {std::move(index), std::move(mark), uses_};
        if (entries_.size() <= cache_capacity) return;
        auto oldest = entries_.begin();
        for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
            if (entry->second.last_use < oldest->second.last_use) oldest = entry;
        }
        entries_.erase(oldest);
    }

    void clear() {
        const std::lock_guard lock(mutex_);
        entries_.clear();
    }

    void forget_below(const fs::path& root) {
        const std::lock_guard lock(mutex_);
        std::erase_if(entries_, [&](const auto& entry) { return is_within(fs::path(entry.first), root); });
    }

private:
    struct Entry {
        std::shared_ptr<const DirIndex> index;
        std::string mark;
        uint64_t last_use = 0;
    };

    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    uint64_t uses_ = 0;
};

DirIndexCache& cache() {
    static DirIndexCache instance;
    return instance;
}

Failure damaged(const fs::path& folder, std::string_view why) {
    return folder_lock_error("目录索引损坏 [{}]: {}", folder, why);
}

Result<DirIndex> read_from_disk(const Secret& key, const fs::path& folder) {
    const auto path = folder / index_file_name;
    auto file = open_entry(folder, index_file_name, O_RDONLY);
    if (!file && file.error().kind == ErrorKind::NotFound) return DirIndex{};
    if (!file) return fail(file.error());
    const auto bytes = TRY(read_up_to(*file, longest_index));
    const auto plaintext = TRY_OR(encrypted_files::read_cipher_bytes(key, bytes), damaged(folder, error.text));
    return TRY_OR(decode_dir_index(plaintext.expose()), damaged(folder, error.text));
}

}  // namespace

namespace {

int64_t whole_seconds(int64_t ns) {
    return ns / nanoseconds_per_second - (ns % nanoseconds_per_second < 0 ? 1 : 0);
}

}  // namespace

int64_t modified_ns(const DirEntry& entry) {
    if (entry.mn && whole_seconds(*entry.mn) == entry.m) return *entry.mn;
    return entry.m * nanoseconds_per_second;
}

int64_t accessed_ns(const DirEntry& entry) {
    return entry.an.value_or(modified_ns(entry));
}

int64_t changed_ns(const DirEntry& entry) {
    return entry.tn.value_or(modified_ns(entry));
}

void set_modified_ns(DirEntry& entry, int64_t ns) {
    entry.m = whole_seconds(ns);
    entry.mn = ns;
}

const DirEntry* DirIndex::find(std::string_view name) const {
    for (const auto& entry : e) {
        if (entry.n == name) return &entry;
    }
    return nullptr;
}

void DirIndex::upsert(DirEntry entry) {
    for (auto& existing : e) {
        if (existing.n == entry.n) {
            existing = std::move(entry);
            return;
        }
    }
    e.push_back(std::move(entry));
}

std::string encode_dir_index(const DirIndex& index) {
    return dump_record(index);
}

Result<DirIndex> decode_dir_index(std::string_view json) {
    auto index = TRY(parse_record<DirIndex>(json));
    if (index.v != dir_index_version) {
        return folder_lock_error("目录索引版本不支持: {}（本版本支持 {}）", index.v, dir_index_version);
    }
    return index;
}

Result<std::shared_ptr<const DirIndex>> load_dir_index(const Secret& key, const fs::path& folder) {
    auto mark = key_mark(key);
    if (auto cached = cache().find(folder, mark)) return cached;
    auto index = std::make_shared<const DirIndex>(TRY(read_from_disk(key, folder)));
    cache().insert(folder, std::move(mark), index);
    return index;
}

Result<DirIndex> load_dir_index_copy(const Secret& key, const fs::path& folder) {
    return *TRY(load_dir_index(key, folder));
}

Status save_dir_index(const Secret& key, const fs::path& folder, const DirIndex& index) {
    TRY(create_private_folders_deep(folder));
    // Opened once: the steps below are taken relative to it, however deep the folder lies.
    TRY(save_dir_index_in(key, TRY(FolderHandle::open(folder)), index));
    cache().insert(folder, key_mark(key), std::make_shared<const DirIndex>(index));
    return {};
}

Status save_dir_index_in(const Secret& key, const FolderHandle& handle, const DirIndex& index) {
    auto& stats = dir_index_stats();
    auto start = Clock::now();
    std::string sealed;
    TRY(encrypted_files::write_cipher_bytes(key, encrypted_files::directory_index_payload, encode_dir_index(index),
                                            sealed));
    stats.encode_ns += nanoseconds_since(start);
    stats.entries_written += index.e.size();

    {
        start = Clock::now();
        const auto file = TRY(handle.open_file(index_staging_name, O_WRONLY | O_CREAT | O_TRUNC));
        TRY(write_all(file, sealed));
        stats.write_ns += nanoseconds_since(start);
        start = Clock::now();
        if (fsync(file.get()) != 0) return os_error(errno);
        stats.fsync_ns += nanoseconds_since(start);
    }
    start = Clock::now();
    if (const auto renamed = handle.rename_within(index_staging_name, index_file_name); !renamed) {
        (void)handle.remove_file(index_staging_name);
        return renamed;
    }
    TRY(handle.sync());
    stats.rename_ns += nanoseconds_since(start);
    return {};
}

Result<std::shared_ptr<std::mutex>> dir_index_lock(const fs::path& folder) {
    static std::mutex table_mutex;
    static std::map<std::string, std::shared_ptr<std::mutex>> table;
    const std::lock_guard lock(table_mutex);
    auto& mutex = table[folder.native()];
    if (!mutex) mutex = std::make_shared<std::mutex>();
    return mutex;
}

void record_dir_index_update() {
    auto& stats = dir_index_stats();
    const auto n = ++stats.updates;
    const char* setting = std::getenv("TAVIK_DIRINDEX_STATS");
    if (setting == nullptr || std::string_view(setting) != "1" || n % 200 != 0) return;
    const auto per = [](uint64_t total, uint64_t count) {
        return static_cast<double>(total) / 1e6 / static_cast<double>(count);
    };
    stats_logger.info(
        "[dirindex 统计] update {} 次 · 平均每次: load {:.2}ms · encode {:.2}ms · write {:.2}ms · fsync {:.2}ms · "
        "rename {:.2}ms · 目录均条目 {:.0}",
        n, per(stats.load_ns, n), per(stats.encode_ns, n), per(stats.write_ns, n), per(stats.fsync_ns, n),
        per(stats.rename_ns, n), static_cast<double>(stats.entries_written) / static_cast<double>(n));
    const uint64_t calls = std::max<uint64_t>(stats.create_calls, 1);
    stats_logger.info(
        "[dirindex 统计] create 回调 {} 次 · 平均 {:.2}ms/次（其中 blob: 加密 {:.2}ms · fsync {:.2}ms · "
        "rename {:.2}ms）",
        calls, per(stats.create_ns, calls), per(stats.blob_encrypt_ns, calls), per(stats.blob_fsync_ns, calls),
        per(stats.blob_rename_ns, calls));
}

std::string new_blob_id() {
    auto bytes = random_bytes(16);
    bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);
    return hex_encode(bytes);
}

void clear_dir_index_cache() {
    cache().clear();
}

void forget_cached_indexes_below(const fs::path& root) {
    cache().forget_below(root);
}

DirIndexStats& dir_index_stats() {
    static DirIndexStats stats;
    return stats;
}

}  // namespace tavik::folder_lock
