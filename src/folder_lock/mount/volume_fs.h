#pragma once

#include <atomic>
#include <chrono>

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/tasks.h"
#include "crypto/secret.h"
#include "folder_lock/mount/file_content.h"
#include "folder_lock/mount/retired_removal.h"
#include "folder_lock/mounter.h"
#include "folder_lock/volume/dir_index.h"
#include "folder_lock/volume/journal.h"

// The plain view of a cipher volume as a file system: nodes named by their blob ids, each open file with one buffer
// of its content (the kernel keeps one page cache per file, so one buffer per node, not per open), which opens the
// blob's chunks as reads reach them, and written back as a fresh blob under a fresh id, wherever a rename has taken it
// since (or, for a file that only grew, appended to its own blob); a node keeps its inode number as its blob id
// changes. Index changes go to the journal at once and into the indexes now and then. Failures are errno values, as the
// kernel takes them.
namespace tavik::folder_lock::mount {

using Ino = uint64_t;
inline constexpr Ino root_ino = 1;
inline constexpr uint64_t largest_file = largest_mounted_file;
/// Bytes in one name.
inline constexpr size_t longest_name = 255;
/// Levels of folders below the root. The walks over a volume (locking, verifying, repairing, recovering) go down by
/// recursion, a kilobyte of stack a level, and a thread has 8 MiB: a deeper folder could be made but never read back.
inline constexpr uint32_t deepest_folder = 4096;
/// How often the changed indexes are saved while changes go on.
inline constexpr std::chrono::milliseconds checkpoint_period = std::chrono::seconds(2);

template <class T>
using FsResult = tl::expected<T, int>;
using FsStatus = FsResult<void>;

/// Times in nanoseconds since 1970.
struct Times {
    int64_t modified = 0;
    int64_t accessed = 0;
    int64_t changed = 0;
};

struct Attributes {
    Ino ino = 0;
    bool dir = false;
    uint64_t size = 0;
    Times times;
    uint32_t mode = 0;  ///< Permission bits only.
    uint32_t links = 1;
};

struct ListedEntry {
    std::string name;
    Ino ino = 0;
    bool dir = false;
};

/// What the changes of a setattr ask for; absent fields stay.
struct AttributeChange {
    std::optional<uint64_t> size;
    std::optional<int64_t> modified;  ///< Nanoseconds since 1970, as `accessed`.
    std::optional<int64_t> accessed;
    std::optional<uint32_t> mode;
};

/// A file's content while it is open.
struct FileBuffer;

/// One open of a file or folder, which the driver hands back with every request on it.
struct OpenFile {
    Ino ino = 0;
    std::shared_ptr<FileBuffer> buffer;  ///< Absent for folders.
};

class VolumeFs {
public:
    /// Replays what an ended mount left in the journal, and starts one of its own.
    /// `deepest` bounds how deep its folders may lie; a mkdir or a move that would pass it fails with ENAMETOOLONG.
    /// `save_every` is how often the changed indexes are saved.
    static Result<std::unique_ptr<VolumeFs>> open(Secret key, fs::path root, uint32_t deepest = deepest_folder,
                                                  std::chrono::milliseconds save_every = checkpoint_period);
    ~VolumeFs();
    VolumeFs(const VolumeFs&) = delete;
    VolumeFs& operator=(const VolumeFs&) = delete;

    FsResult<Attributes> lookup(Ino parent, std::string_view name);
    void forget(Ino ino, uint64_t count);
    FsResult<Attributes> attributes(Ino ino);
    FsResult<Attributes> change_attributes(Ino ino, const AttributeChange& change, OpenFile* file);

    FsResult<OpenFile> open_file(Ino ino, bool truncate);
    FsResult<OpenFile> open_folder(Ino ino);
    /// A new file, opened; an existing name fails with EEXIST when `exclusive`, and is opened otherwise.
    FsResult<std::pair<Attributes, OpenFile>> create(Ino parent, std::string_view name, uint32_t mode, bool exclusive);
    /// Fills `into` from `offset` on, up to the end of the file: how many bytes it gave.
    FsResult<size_t> read(const OpenFile& file, uint64_t offset, std::span<char> into);
    FsResult<size_t> write(const OpenFile& file, uint64_t offset, std::string_view bytes);
    /// Writes the buffer back when it changed; an error is the caller's to report.
    FsStatus write_back(const OpenFile& file, bool durable);
    /// The last write-back of an open, and the end of the buffer with the last one.
    FsStatus release(OpenFile& file);
    /// Makes the folder's changes durable.
    FsStatus sync_folder();

    FsResult<Attributes> make_folder(Ino parent, std::string_view name, uint32_t mode);
    FsStatus remove_file(Ino parent, std::string_view name);
    FsStatus remove_folder(Ino parent, std::string_view name);
    /// `flags` takes RENAME_NOREPLACE; RENAME_EXCHANGE and others fail with EINVAL.
    FsStatus rename(Ino parent, std::string_view name, Ino new_parent, std::string_view new_name, unsigned flags);
    FsResult<std::vector<ListedEntry>> list(Ino folder);
    uint64_t used_bytes();
    /// The plain path of a node, or of a name in a folder node, from the volume's root: "/a/b".
    std::string plain_path(Ino ino, std::string_view name = {});

    /// A node that the kernel may still hold attributes of, with the name it knows it by (none for the root).
    struct KnownNode {
        Ino ino = 0;
        Ino parent = 0;
        std::string name;
    };
    std::vector<KnownNode> known_nodes();

    /// The cipher volume's root.
    const fs::path& root() const { return root_; }
    /// The mode and times that the root shows: those of the folder that the mount covers, whose own they become
    /// again when it is unmounted.
    void set_root_attributes(uint32_t mode, Times times);
    Attributes root_attributes();

    /// Saves the changed indexes and empties the journal.
    Status checkpoint();
    /// Stops taking changes, then writes back whatever is open, saves, and wipes the key, the buffers and the indexes
    /// held. Every write answered before the stop is kept; a change or an fsync after it fails with EIO.
    Status close();

private:
    struct Node;
    struct Folder;

    VolumeFs(Secret key, fs::path root, IndexJournal journal, uint32_t deepest, std::chrono::milliseconds save_every);

    Node* node(Ino ino);
    FsResult<Node*> folder_node(Ino ino);
    fs::path cipher_path(const Node& folder) const;
    /// The root is at 0.
    uint32_t depth_of(const Node& folder) const;
    /// The levels of folders below a folder, counted up to `limit`: a folder that can't be read counts as `limit`.
    uint32_t levels_below(const std::string& id, const fs::path& path, uint32_t limit);
    std::string relative(const fs::path& path) const;
    FsResult<Folder*> folder_of(Node& folder);
    Ino ino_for(const std::string& id);
    Node& remember(const DirEntry& entry, Ino parent);
    Attributes attributes_of(Node& node, const DirEntry* entry);
    /// A folder's modification and change times move when a name in it comes or goes; not journalled, as the
    /// change that moved them is.
    void touch_folder(Node& folder, int64_t now);
    FsResult<const DirEntry*> entry_of(const Node& node);
    /// EIO once the volume has stopped taking changes.
    FsStatus taking_changes() const;
    FsStatus commit(Folder* folder, JournalRecord record);
    /// `names_unwritten`: the record keeps the entry of a new file that has no blob yet, as one that takes another
    /// file's name does, so that a replay which finds no whole blob for it sets the other file back.
    FsStatus commit_all(const std::vector<Folder*>& folders, JournalRecord record, bool names_unwritten = false);
    /// An object that no entry names any more (a removed file or folder, a file renamed over) stays on the disk
    /// until the record that retired it, and whatever took its name, are on the disk too: until then the saved
    /// index or a record may still name it, and a power loss would leave that name with nothing behind it.
    void retire(Ino folder, std::string id, bool is_folder, std::string replaced_by = {},
                std::optional<DirEntry> entry = std::nullopt);
    /// Once a sync has made every record so far durable, with the blobs and folders that they name: hands what may go
    /// to the remover, which removes it without the volume's lock.
    /// `committing`: the ids of a record not appended yet, whose files keep, until it is, whatever they replaced.
    void remove_retired(const std::vector<std::string>& committing = {});
    /// Everything that may go, removed before it returns: the remover's turns waited for one after the other.
    void remove_all_retired(const std::vector<std::string>& committing = {});
    /// Room on a full disk that only what is retired holds: a sync that lets it go, and its removal, waited for.
    /// Whether anything went since the remover's count was `removed_before` (the count before the refused step: the
    /// room may have come meanwhile). Without the volume's lock, or, from a change of the tree, with it held.
    bool make_room(uint64_t removed_before);
    bool make_room_locked(uint64_t removed_before, const std::vector<std::string>& committing);
    /// A failure for want of room that making room did not cure: said once in the log, until a write gets through.
    void refused_for_room(const char* what, int error);
    FsResult<size_t> try_write(const OpenFile& file, uint64_t offset, std::string_view bytes);
    FsStatus try_write_back(const OpenFile& file, bool durable);
    enum class WriteBack { Done, NameGone, BeginAnew };
    /// One attempt. `BeginAnew`: an append to the file's own blob had to give way, and nothing was written back.
    FsResult<WriteBack> write_back_once(const OpenFile& file, bool durable);
    /// The index as it may be saved: without the files that have no blob yet, and with the file that one of them
    /// was renamed over in its place.
    DirIndex saved_form(const Folder& folder, Ino folder_ino) const;
    Status checkpoint_locked();
    void save_in_background(std::unique_lock<std::mutex>& lock);
    FsStatus rename_locked(Ino parent, std::string_view name, Ino new_parent, std::string_view new_name,
                           unsigned flags);
    FsResult<OpenFile> load(Node& node, std::unique_lock<std::mutex>& lock);
    FsStatus resize(const OpenFile& file, uint64_t size);
    /// `record`: the number of the record that named this version of it, 0 for one that a sync covered.
    Status open_blob(const fs::path& blob, uint64_t expected, uint64_t record, FileContent& into) const;
    /// `synced`: the blob's data is durable already. No `staging`: the new chunks were appended to the file's own
    /// blob. Answers the number of the record.
    FsResult<uint64_t> commit_blob(Ino ino, const std::string& id, const std::optional<fs::path>& staging,
                                   uint64_t size, std::optional<int64_t> modified, bool synced);
    /// A sync of the journal or of an index makes durable the records that name blobs and cipher folders: what they
    /// name is made durable first, so that a power loss never leaves a record of what isn't on the disk.
    struct Pending;
    /// Opens, under the mutex, up to `most` of what no sync has covered yet.
    Pending take_pending(size_t most);
    /// Without the mutex: the blobs' data, then the folders that hold their entries.
    static FsStatus sync_pending(Pending& pending);
    void settle(const Pending& pending);
    /// Everything pending, the mutex held throughout.
    FsStatus sync_named_locked();
    /// Everything pending, mostly without the mutex; it is held again, with nothing pending, on return.
    FsStatus sync_named(std::unique_lock<std::mutex>& lock);
    /// What an fsync makes durable: what the records name, then the journal.
    FsStatus sync_records(std::unique_lock<std::mutex>& lock);
    /// A cipher folder whose entries (or its own entry in its parent) changed, for the next sync.
    void note_folder_changed(Ino folder);
    Times root_times_;
    uint32_t root_mode_ = 0700;
    void checkpoint_loop(std::stop_token stop);

    Secret key_;
    fs::path root_;
    uint32_t deepest_;
    std::mutex mutex_;  ///< Nodes, folders, the journal. Never taken while a buffer's mutex is held.
    IndexJournal journal_;
    std::unordered_map<Ino, std::unique_ptr<Node>> nodes_;
    std::unordered_map<std::string, Ino> inos_;
    std::unordered_map<Ino, std::string> ids_;
    std::map<std::string, std::unique_ptr<Folder>> folders_;  ///< By the folder's blob id; the root's is "".
    /// New files whose first write-back hasn't put their blob in place: no saved index or record names them.
    std::unordered_set<std::string> unwritten_;
    /// A blob that a write-back put in place and no sync has covered yet: a flush or a close writes back without
    /// syncing.
    struct Unsynced {
        uint64_t change = 0;  ///< The number of the write-back: one that comes during a sync is still to be synced.
        Ino folder = 0;       ///< Where the blob lies: moves follow it.
        bool data_synced = false;
        bool appended = false;  ///< Chunks added to a blob whose version before them a sync covered.
    };
    std::unordered_map<std::string, Unsynced> unsynced_;
    /// Blobs that a write-back put in place or appended to since the last sync of the records, by the number of its
    /// record: until a sync covers it, a blob takes no append, so that a power loss always finds the version before
    /// an append named by a durable record.
    std::unordered_map<std::string, uint64_t> undurable_;
    /// The number of the last change that a sync of the records covered. Read under a buffer's lock.
    std::atomic<uint64_t> durable_through_{0};
    /// Cipher folders made or given an entry (a blob, a folder made or moved in) that no sync has covered, by the
    /// number of their last change. Ordered, so that the syncs come in the same order each time.
    std::map<Ino, uint64_t> unsynced_folders_;
    struct Retired {
        Ino folder = 0;  ///< Where it lies, found again when it goes: a folder moved meanwhile takes it along.
        std::string id;
        bool is_folder = false;
        /// The file that took its name, which must have its blob first.
        std::string replaced_by;
        /// The replaced file's entry, which a saved index keeps while the file that took its name has no blob.
        std::optional<DirEntry> entry;
    };
    std::vector<Retired> retired_;
    uint64_t changes_ = 0;
    std::chrono::milliseconds save_every_;
    bool unsaved_ = false;
    bool saving_ = false;                   ///< A save of the indexes runs without the mutex.
    std::atomic<bool> out_of_room_{false};  ///< A refusal for want of room was logged, and no write got through since.
    std::atomic<bool> stopped_{false};  ///< No change is taken: set under the mutex, read also under a buffer's lock.
    std::atomic<bool> closed_{false};   ///< Read without the mutex by the reads and writes of open files.
    std::condition_variable_any changed_;
    std::jthread checkpointer_;
    RetiredRemoval retiring_;
    TaskPool reading_ahead_;  ///< Last, so that it ends first.
};

/// The last time any mounted volume was mounted or had a file opened, read or written; 0 after `forget`.
int64_t last_fs_activity();
void touch_fs_activity();
void forget_fs_activity();

/// Why a volume's write-back failed, for the log.
std::string describe_errno(int error);

}  // namespace tavik::folder_lock::mount
