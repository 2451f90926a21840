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
inline constexpr uint32_t default_file_mode = 0600;
inline constexpr uint32_t default_folder_mode = 0700;
inline constexpr uint32_t permission_bits = 07777;
/// Folders whose retired objects one hand-over to the remover opens: each costs a descriptor until they are gone.
inline constexpr size_t folders_per_hand_over = 256;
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

/// Whether an errno says that the disk or the quota ran out.
inline bool out_of_room(int error) {
    return error == ENOSPC || error == EDQUOT;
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

/// One object that nothing may name, removed at once: what a sync retired goes through the remover instead.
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

/// A folder's index while mounted, with its names found without walking it (filling a folder with thousands of files
/// asks for a name several times per file), and a name taken out without moving the others: it leaves a gap, and the
/// gaps are closed up, in order, once they are as many as the entries, so that a removal or a rename costs the same in
/// a folder of 100,000 files as in one of ten. The entries keep the order they were added in.
struct VolumeFs::Folder {
    Folder() = default;
    explicit Folder(DirIndex loaded) : version_(loaded.v) {
        slots_.reserve(loaded.e.size());
        for (auto& entry : loaded.e) {
            // A name twice (a damaged index) is found by its first entry, and the other one is kept as it was.
            subfolders_ += entry.k == DirEntryKind::Dir;
            positions_.emplace(entry.n, slots_.size());
            slots_.emplace_back(std::move(entry));
        }
        live_ = slots_.size();
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() {
        for (auto& slot : slots_) {
            if (slot) wipe(slot->n);
        }
        while (!positions_.empty()) wipe(positions_.extract(positions_.begin()).key());
    }

    bool dirty = false;

    size_t size() const { return live_; }
    bool empty() const { return live_ == 0; }
    uint32_t subfolders() const { return subfolders_; }

    DirEntry* find(std::string_view name) {
        const auto found = positions_.find(name);
        return found == positions_.end() ? nullptr : &*slots_[found->second];
    }
    void put(DirEntry entry) {
        if (auto* existing = find(entry.n)) {
            subfolders_ += (entry.k == DirEntryKind::Dir) - (existing->k == DirEntryKind::Dir);
            *existing = std::move(entry);
            return;
        }
        subfolders_ += entry.k == DirEntryKind::Dir;
        positions_.emplace(entry.n, slots_.size());
        slots_.emplace_back(std::move(entry));
        ++live_;
    }
    void erase(std::string_view name) {
        const auto found = positions_.find(name);
        if (found == positions_.end()) return;
        auto& slot = slots_[found->second];
        subfolders_ -= slot->k == DirEntryKind::Dir;
        wipe(slot->n);
        slot.reset();
        wipe(positions_.extract(found).key());
        --live_;
        if (++gaps_ >= std::max(closed_up_below, live_)) close_up();
    }
    /// Each entry, in order.
    template <class Visit>
    void each(Visit&& visit) const {
        for (const auto& slot : slots_) {
            if (slot) visit(*slot);
        }
    }
    /// The index as it stands, for a save or a walk.
    DirIndex copy() const {
        DirIndex copied;
        copied.v = version_;
        copied.e.reserve(size());
        each([&](const DirEntry& entry) { copied.e.push_back(entry); });
        return copied;
    }
    uint32_t version() const { return version_; }

private:
    /// Gaps are left alone below this many: closing up a small folder gains nothing.
    static constexpr size_t closed_up_below = 64;
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };

    void close_up() {
        size_t kept = 0;
        for (size_t at = 0; at < slots_.size(); ++at) {
            if (!slots_[at]) continue;
            // Moved down with its name, unless the name is another entry's (a damaged index's second one).
            if (const auto found = positions_.find(std::string_view(slots_[at]->n));
                found != positions_.end() && found->second == at) {
                found->second = kept;
            }
            if (at != kept) {
                slots_[kept] = std::move(slots_[at]);
                slots_[at].reset();
            }
            ++kept;
        }
        slots_.resize(kept);
        gaps_ = 0;
    }

    uint32_t version_ = dir_index_version;
    std::vector<std::optional<DirEntry>> slots_;
    size_t live_ = 0;
    std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> positions_;
    size_t gaps_ = 0;
    uint32_t subfolders_ = 0;
};

}  // namespace tavik::folder_lock::mount
