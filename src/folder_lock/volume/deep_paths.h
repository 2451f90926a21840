#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "base/files.h"

// The kernel takes at most PATH_MAX bytes of path in one call, and a cipher path grows by a blob id and a slash (33
// bytes) a level where the plain path grows by the name alone: a tree that the plain side holds easily passes that
// limit on the cipher side. A longer path is reached through descriptors of its folders, opened a part at a time,
// so that a volume holds a tree as deep as its plain folder can be. Each call here stands for the system call of its
// name and fails as it does, with errno set.
namespace tavik::folder_lock {

class FolderHandle;

/// Kind NotFound for ENOENT, else the system's text.
Failure missing_or_os_error(int number);

/// A path as one system call can take it: a folder's descriptor (or the working folder) and a rest that fits.
class PathAt {
public:
    /// Nothing, with errno set, when a folder on the way can't be opened.
    static std::optional<PathAt> reach(const fs::path& path);

    int dir() const { return dir_ ? dir_.get() : AT_FDCWD; }
    const char* rest() const { return rest_.c_str(); }

private:
    PathAt(UniqueFd dir, std::string rest) : dir_(std::move(dir)), rest_(std::move(rest)) {}

    UniqueFd dir_;
    std::string rest_;
};

int open_deep(const fs::path& path, int flags, mode_t mode = 0);
int mkdir_deep(const fs::path& path, mode_t mode);
/// renameat2: `flags` takes RENAME_NOREPLACE.
int rename_deep(const fs::path& from, const fs::path& to, unsigned flags = 0);
/// What is at the path itself, a link not followed.
int lstat_deep(const fs::path& path, struct stat& status);
/// unlinkat: `flags` takes AT_REMOVEDIR.
int unlink_deep(const fs::path& path, int flags = 0);

/// Whether anything stands at the path, a dangling link included.
bool exists_deep(const fs::path& path);
/// Whether a folder is at the path itself, a link not followed.
bool is_folder_deep(const fs::path& path);
/// A regular file, opened without following a link at its name; kind NotFound when nothing is there.
Result<UniqueFd> open_file_deep(const fs::path& path, int flags, mode_t mode = private_file_mode);
/// Creates what is missing of the path, for the user alone; folders that exist keep their mode.
Status create_private_folders_deep(const fs::path& path);
/// Removes whatever is at the path, a folder with everything below it; nothing there is no failure.
Status remove_tree_deep(const fs::path& path);
/// The same for a name in an open folder, wherever that folder has been moved since it was opened.
Status remove_tree_in(const FolderHandle& folder, std::string_view name);

}  // namespace tavik::folder_lock
