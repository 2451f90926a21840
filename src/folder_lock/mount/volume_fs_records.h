#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <shared_mutex>

#include "base/clock.h"
#include "base/error_numbers.h"
#include "base/log.h"
#include "base/text.h"
#include "folder_lock/mount/volume_fs.h"
#include "folder_lock/volume/deep_paths.h"
#include "folder_lock/volume/volume_files.h"

// What the parts of the volume's file system share: its nodes, its folders' indexes and open files' buffers as they
// are held, and the steps of the journal that each change is written as.
namespace tavik::folder_lock::mount {
namespace detail {

inline constexpr Logger logger{"tavik_lib::services::folder_lock::backend::fuse_fs"};
/// What `rename` answers when it must wait for a save of the indexes to end first.
inline constexpr int retry_after_save = -1;
inline constexpr uint32_t default_file_mode = 0600;
inline constexpr uint32_t default_folder_mode = 0700;
inline constexpr uint32_t permission_bits = 07777;
/// Chunks that one thread opens ahead of a reader at a time.
inline constexpr uint64_t chunks_per_task_ahead = 8;
inline constexpr size_t threads_reading_ahead = 4;

inline int64_t now_seconds() {
    return SystemClock().unix_seconds();
}

inline int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

/// Why the index can't hold a name, or 0: one component of at most 255 bytes, as the kernel's own file systems
/// allow (a longer one could be neither restored nor removed later), in UTF-8, since the index is text.
inline int name_refusal(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return EINVAL;
    }
    if (name.size() > longest_name) return ENAMETOOLONG;
    if (!is_utf8(name)) return EILSEQ;
    return 0;
}

/// What the kernel is told of a failed step: a full disk as itself, which programs look for, anything else as EIO.
inline int errno_for(const AppError& error) {
    return out_of_space(error) ? *os_error_number(error) : EIO;
}

inline JournalStep put(const std::string& folder, DirEntry entry) {
    JournalStep step;
    step.d = folder;
    step.put = std::move(entry);
    return step;
}

inline JournalStep del(const std::string& folder, std::string name) {
    JournalStep step;
    step.d = folder;
    step.del = std::move(name);
    return step;
}

inline JournalStep move_object(std::string from, std::string to) {
    JournalStep step;
    step.from = std::move(from);
    step.to = std::move(to);
    return step;
}

inline JournalStep remove_object(std::string object) {
    JournalStep step;
    step.rm = std::move(object);
    return step;
}

inline void remove_object_now(const fs::path& object, bool folder) {
    if (folder) forget_cached_indexes_below(object);
    if (const auto removed = remove_tree_deep(object); !removed) {
        logger.warn("删除不再使用的密文对象 {} 失败: {}", object, removed.error().message());
    }
}

}  // namespace detail

struct FileBuffer {
    std::shared_mutex mutex;  ///< Shared by reads and by the write-back's encryption.
    FileContent content;
    bool dirty = false;
    bool without_blob = false;  ///< Created, and not written back yet.
    /// The time a write-back gives the file, in nanoseconds: the last write's, or one set since.
    std::optional<int64_t> modified;
    std::mutex writing_back;  ///< One write-back of a file at a time.
};

struct VolumeFs::Node {
    std::string id;
    Ino parent = 0;
    std::string name;
    bool dir = false;
    uint64_t lookups = 0;
    uint32_t opens = 0;
    bool unlinked = false;
    std::shared_ptr<FileBuffer> buffer;
};

/// A folder's index while mounted, with its names found without walking it: filling a folder with thousands of
/// files asks for a name several times per file.
struct VolumeFs::Folder {
    DirIndex index;
    bool dirty = false;

    uint32_t subfolders() {
        if (!subfolders_) {
            subfolders_ = static_cast<uint32_t>(
                std::ranges::count(index.e, DirEntryKind::Dir, [](const DirEntry& entry) { return entry.k; }));
        }
        return *subfolders_;
    }

    DirEntry* find(std::string_view name) {
        if (!positions_valid_) {
            positions_.clear();
            for (size_t i = 0; i < index.e.size(); ++i) positions_.emplace(index.e[i].n, i);
            positions_valid_ = true;
        }
        const auto found = positions_.find(std::string(name));
        return found == positions_.end() ? nullptr : &index.e[found->second];
    }
    void put(DirEntry entry) {
        subfolders_.reset();
        if (auto* existing = find(entry.n)) {
            *existing = std::move(entry);
            return;
        }
        positions_.emplace(entry.n, index.e.size());
        index.e.push_back(std::move(entry));
    }
    void erase(std::string_view name) {
        std::erase_if(index.e, [&](const DirEntry& entry) { return entry.n == name; });
        positions_valid_ = false;
        subfolders_.reset();
    }

    ~Folder() {
        for (auto& entry : index.e) wipe(entry.n);
    }

private:
    std::unordered_map<std::string, size_t> positions_;
    bool positions_valid_ = false;
    std::optional<uint32_t> subfolders_;
};

}  // namespace tavik::folder_lock::mount
