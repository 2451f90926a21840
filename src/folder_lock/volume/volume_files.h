#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "base/files.h"

// The file-system steps of locking and restoring, taken relative to an open folder with O_NOFOLLOW, so that a link
// swapped in for a folder or a file is never followed. Anything but a regular file or a folder (links, FIFOs, sockets,
// devices) is never opened as a file.
namespace tavik::folder_lock {

/// A plain path relative to a folder's root, with "/" between its names; at the root, the name alone.
std::string join_relative(std::string_view prefix, std::string_view name);

/// One name that a join can't turn into another place: not empty, ".", "..", and without "/" or NUL.
bool is_plain_component(std::string_view name);

class FolderHandle {
public:
    /// The folder itself must not be a link.
    static Result<FolderHandle> open(const fs::path& path);

    Result<FolderHandle> open_folder(std::string_view name) const;
    /// Fails with kind NotFound when nothing is there, and refuses anything but a regular file.
    Result<UniqueFd> open_file(std::string_view name, int flags, mode_t mode = private_file_mode) const;
    /// What is at the name itself (a link is not followed); nothing when nothing is there.
    Result<std::optional<struct stat>> stat_entry(std::string_view name) const;
    /// The entries' names in the file system's order.
    Result<std::vector<std::string>> names() const;
    Status make_folder(std::string_view name, mode_t mode = private_folder_mode) const;
    /// Fails with kind NotFound when nothing is there.
    Status remove_file(std::string_view name) const;
    Status remove_folder(std::string_view name) const;
    Status rename_within(std::string_view from, std::string_view to) const;
    /// Makes the folder's entries durable.
    Status sync() const;
    /// Tells the folders of another mount, which a walk leaves whole.
    Result<uint64_t> mount_id() const;

    const fs::path& path() const { return path_; }
    int fd() const { return fd_.get(); }

private:
    FolderHandle(UniqueFd fd, fs::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

    UniqueFd fd_;
    fs::path path_;
};

/// What statx is asked for: a file's identity, its birth, and its mount.
unsigned int statx_identity_mask();
/// The mount's id where the kernel tells it, else the device.
uint64_t mount_id_of(const struct statx& found);

/// Makes the folder's entries durable.
Status sync_folder(const fs::path& path);
/// Makes everything written to the file system that holds the folder durable.
Status sync_file_system(const fs::path& folder);
/// A regular file in the folder, opened without following a link; kind NotFound when nothing is there.
Result<UniqueFd> open_entry(const fs::path& folder, std::string_view name, int flags);

/// What identifies the version of a file that was encrypted, to be compared before it is deleted.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileIdentity of(const struct stat& status);
    bool operator==(const FileIdentity& other) const;
};

}  // namespace tavik::folder_lock
