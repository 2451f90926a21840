#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

// Failures are of the kind `Io` and carry the system's text. A path with a NUL in it is refused.
namespace tavik {

namespace fs = std::filesystem;

inline constexpr mode_t private_file_mode = 0600;
inline constexpr mode_t private_folder_mode = 0700;

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~UniqueFd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

/// Refuses a path with a NUL in it, which the system would take for its end.
Status check_path(const fs::path& path);

/// open(2) for regular files only, since a FIFO or a device could hang its reader. Never inherited by children.
Result<UniqueFd> open_file(const fs::path& path, int flags, mode_t mode = private_file_mode);
Result<uint64_t> size_of(const UniqueFd& file);
/// Up to `limit` bytes; fewer only at the end of the file.
Result<std::string> read_up_to(const UniqueFd& file, size_t limit);
Status write_all(const UniqueFd& file, std::string_view bytes);
/// At a place of the file, without moving its offset: what was read, fewer bytes only at the end of the file.
Result<size_t> read_at(const UniqueFd& file, uint64_t offset, std::span<char> into);
Status write_at(const UniqueFd& file, uint64_t offset, std::string_view bytes);

/// Fails on a file that is longer than `limit`.
Result<std::string> read_file(const fs::path& path, size_t limit = std::numeric_limits<size_t>::max() - 1);
/// Fails on a file that is not UTF-8.
Result<std::string> read_text_file(const fs::path& path);

/// Replaces the file in one durable step: a crash leaves the old contents or the new. The result has no right that
/// `mode` or the replaced file lacked. A link at `path` is itself replaced.
Status write_file_atomically(const fs::path& path, std::string_view bytes, mode_t mode = private_file_mode);

/// The same for a file that must not exist yet: of two writers, one fails.
Status create_file_atomically(const fs::path& path, std::string_view bytes, mode_t mode = private_file_mode);

/// A folder's entries one at a time, in the file system's order, so that failing to open it and failing midway can
/// be told apart.
class FolderReader {
public:
    static Result<FolderReader> open(const fs::path& folder);
    /// The folder `name` in the folder open at `parent` (or AT_FDCWD), never through a link: a walk by descriptors
    /// reaches trees deeper than the longest path the system takes, and nothing moved under it leads it elsewhere.
    static Result<FolderReader> open_at(int parent, const fs::path& name);

    /// The next entry's path, or nothing after the last.
    Result<std::optional<fs::path>> next();
    /// The next entry's name, or nothing after the last.
    Result<std::optional<std::string>> next_name();
    /// The folder's own, to open its entries at.
    int descriptor() const;

private:
    struct Closer {
        void operator()(DIR* folder) const;
    };

    FolderReader(fs::path folder, DIR* stream) : folder_(std::move(folder)), stream_(stream) {}

    fs::path folder_;
    std::unique_ptr<DIR, Closer> stream_;
};

/// The names of the entries of the folder open at `folder`, without its dots, from its start.
Result<std::vector<std::string>> folder_names_at(int folder);

/// The paths of a folder's first `limit` entries, in the file system's order.
Result<std::vector<fs::path>> list_folder(const fs::path& folder, size_t limit = std::numeric_limits<size_t>::max());

/// Creates what is missing of the path, for the user alone; folders that exist keep their mode.
Status create_private_folders(const fs::path& path);

/// The same for the user's own documents, whose rights the umask decides.
Status create_folders(const fs::path& path);

/// Starts with a slash, and holds no NUL.
bool is_absolute_path(std::string_view text);
/// "", "." or "..": a file name that names no file of its own.
bool names_no_file(std::string_view name);

constexpr double megabytes(std::integral auto bytes) {
    return static_cast<double>(bytes) / (1 << 20);
}

/// Whether anything is at the path, following links; false also when that can't be told.
bool path_exists(const fs::path& path);
/// Whether anything stands at the path, a dangling link included.
bool path_exists_or_link(const fs::path& path);
bool is_folder(const fs::path& path);
bool is_file(const fs::path& path);
/// Whether `path` is `folder` or below it, by whole components. Resolve links first.
bool is_within(const fs::path& path, const fs::path& folder);

/// The file that this process was started from.
Result<fs::path> own_executable();

/// Renames, failing with EEXIST rather than replacing what stands at `to`.
Status rename_new(const fs::path& from, const fs::path& to);

/// `rename_new` as a system call (0, or -1 with `errno`), falling back to a hard link where the file system can't
/// refuse to replace; after that fallback `from` still stands. `from` is in the folder open at `from_folder`.
int rename_unless_taken(const char* from, const char* to, int from_folder = AT_FDCWD, int to_folder = AT_FDCWD);

/// Flushes a folder's entries, so that a rename into it survives a crash.
void sync_folder(const fs::path& folder);

/// Whether two looks saw the same file or folder, whatever name it goes by now.
bool same_file(const struct stat& a, const struct stat& b);

/// What an open file or folder is now (`fstat`).
Result<struct stat> status_of(const UniqueFd& file);

/// A path that leads to an open file or folder wherever it lies now, for calls that take only a path.
fs::path descriptor_path(const UniqueFd& file);

/// A private folder with an unpredictable name, removed with its contents however deep they go.
class TempFolder {
public:
    static Result<TempFolder> create(std::string_view prefix = "tavik");
    /// In `parent`, for work that must end with a rename onto that file system.
    static Result<TempFolder> create_in(const fs::path& parent, std::string_view prefix);

    TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    ~TempFolder();

    const fs::path& path() const { return path_; }

private:
    explicit TempFolder(fs::path path) : path_(std::move(path)) {}

    fs::path path_;
};

}  // namespace tavik

template <>
struct fmt::formatter<std::filesystem::path> : fmt::formatter<std::string_view> {
    auto format(const std::filesystem::path& path, format_context& context) const {
        return formatter<std::string_view>::format(path.native(), context);
    }
};
