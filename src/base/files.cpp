#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/encoding.h"
#include "base/folder_tree.h"
#include "base/random.h"
#include "base/scope_exit.h"
#include "base/text.h"

namespace tavik {
namespace {

bool has_nul(const fs::path& path) {
    return contains(path.native(), '\0');
}

fs::file_status status_of(const fs::path& path) {
    std::error_code ignored;
    return has_nul(path) ? fs::file_status() : fs::status(path, ignored);
}

fs::path folder_of(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

fs::path staging_name(const fs::path& path) {
    constexpr size_t longest_name_kept = 200;
    return folder_of(path) / fmt::format(".{}.tavik-tmp-{}", first_bytes(path.filename().native(), longest_name_kept),
                                         hex_encode(random_bytes(16)));
}

Status write_and_move(const fs::path& path, std::string_view bytes, mode_t mode,
                      int (*move)(const char*, const char*)) {
    TRY(check_path(path));
    const auto folder = folder_of(path);
    const auto staging = staging_name(path);
    const auto file = TRY(open_file(staging, O_WRONLY | O_CREAT | O_EXCL, mode));
    const ScopeExit tidy([&] { unlink(staging.c_str()); });

    TRY(write_all(file, bytes));
    if (fsync(file.get()) != 0 || move(staging.c_str(), path.c_str()) != 0) return os_error(errno);
    if (const UniqueFd parent{open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)}) fsync(parent.get());
    return {};
}

}  // namespace

Result<struct stat> status_of(const UniqueFd& file) {
    struct stat info {};
    if (fstat(file.get(), &info) != 0) return os_error(errno);
    return info;
}

Status check_path(const fs::path& path) {
    if (has_nul(path)) return io_error("file name contained an unexpected NUL byte");
    return {};
}

int rename_unless_taken(const char* from, const char* to, int from_folder, int to_folder) {
    const int outcome = renameat2(from_folder, from, to_folder, to, RENAME_NOREPLACE);
    // Network file systems lack the flag, but a link fails on a taken name too.
    return outcome != 0 && errno == EINVAL ? linkat(from_folder, from, to_folder, to, 0) : outcome;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) close(fd_);
}

Result<UniqueFd> open_file(const fs::path& path, int flags, mode_t mode) {
    TRY(check_path(path));
    // Opening a FIFO would wait for its other end; on a regular file O_NONBLOCK means nothing.
    UniqueFd file(open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode));
    if (!file) return os_error(errno);
    const auto type = TRY(status_of(file)).st_mode;
    if (S_ISDIR(type)) return os_error(EISDIR);
    if (!S_ISREG(type)) return io_error("not a regular file");
    return file;
}

Result<uint64_t> size_of(const UniqueFd& file) {
    return TRY(status_of(file)).st_size;
}

Result<std::string> read_up_to(const UniqueFd& file, size_t limit) {
    constexpr size_t chunk = 64 * 1024;
    std::string bytes;
    while (bytes.size() < limit) {
        const auto filled = bytes.size();
        bytes.resize(filled + std::min(chunk, limit - filled));
        const auto count = TEMP_FAILURE_RETRY(read(file.get(), bytes.data() + filled, bytes.size() - filled));
        if (count < 0) return os_error(errno);
        bytes.resize(filled + count);
        if (count == 0) break;
    }
    return bytes;
}

Status write_all(const UniqueFd& file, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto count = TEMP_FAILURE_RETRY(write(file.get(), bytes.data(), bytes.size()));
        if (count < 0) return os_error(errno);
        bytes.remove_prefix(count);
    }
    return {};
}

Result<size_t> read_at(const UniqueFd& file, uint64_t offset, std::span<char> into) {
    size_t done = 0;
    while (done < into.size()) {
        const auto count = TEMP_FAILURE_RETRY(
            pread(file.get(), into.data() + done, into.size() - done, static_cast<off_t>(offset + done)));
        if (count < 0) return os_error(errno);
        if (count == 0) break;
        done += static_cast<size_t>(count);
    }
    return done;
}

Status write_at(const UniqueFd& file, uint64_t offset, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto count =
            TEMP_FAILURE_RETRY(pwrite(file.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset)));
        if (count < 0) return os_error(errno);
        bytes.remove_prefix(static_cast<size_t>(count));
        offset += static_cast<uint64_t>(count);
    }
    return {};
}

Result<std::string> read_file(const fs::path& path, size_t limit) {
    const auto file = TRY(open_file(path, O_RDONLY));
    auto bytes = TRY(read_up_to(file, limit + 1));
    if (bytes.size() > limit) return os_error(EFBIG);
    return bytes;
}

Result<std::string> read_text_file(const fs::path& path) {
    auto text = TRY(read_file(path));
    if (!is_utf8(text)) return io_error("stream did not contain valid UTF-8");
    return text;
}

Status write_file_atomically(const fs::path& path, std::string_view bytes, mode_t mode) {
    if (const auto old = status_of(path); exists(old)) mode &= static_cast<mode_t>(old.permissions());
    return write_and_move(path, bytes, mode, ::rename);
}

Status create_file_atomically(const fs::path& path, std::string_view bytes, mode_t mode) {
    return write_and_move(path, bytes, mode,
                          [](const char* from, const char* to) { return rename_unless_taken(from, to); });
}

Status rename_new(const fs::path& from, const fs::path& to) {
    TRY(check_path(from));
    TRY(check_path(to));
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return os_error(errno);
    return {};
}

void sync_folder(const fs::path& folder) {
    if (const UniqueFd parent{open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)}) fsync(parent.get());
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

fs::path descriptor_path(const UniqueFd& file) {
    return fs::path("/proc/self/fd") / std::to_string(file.get());
}

void FolderReader::Closer::operator()(DIR* folder) const {
    closedir(folder);
}

namespace {

Result<DIR*> stream_of(int fd) {
    if (fd < 0) return os_error(errno);
    DIR* stream = fdopendir(fd);
    if (!stream) {
        const int cause = errno;
        close(fd);
        return os_error(cause);
    }
    return stream;
}

}  // namespace

Result<FolderReader> FolderReader::open(const fs::path& folder) {
    TRY(check_path(folder));
    auto* stream = TRY(stream_of(TEMP_FAILURE_RETRY(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))));
    return FolderReader(folder, stream);
}

Result<FolderReader> FolderReader::open_at(int parent, const fs::path& name) {
    TRY(check_path(name));
    auto* stream = TRY(
        stream_of(TEMP_FAILURE_RETRY(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))));
    return FolderReader(name, stream);
}

Result<std::optional<fs::path>> FolderReader::next() {
    auto name = TRY(next_name());
    if (!name) return std::nullopt;
    return folder_ / *name;
}

Result<std::optional<std::string>> FolderReader::next_name() {
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(stream_.get());
        if (!entry) {
            if (errno != 0) return os_error(errno);
            return std::nullopt;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") return std::string(name);
    }
}

int FolderReader::descriptor() const {
    return dirfd(stream_.get());
}

Result<std::vector<std::string>> folder_names_at(int folder) {
    // Opened again, so that the walk starts at the beginning whatever was read through `folder`.
    auto reader = TRY(FolderReader::open_at(folder, "."));
    std::vector<std::string> names;
    while (auto name = TRY(reader.next_name())) names.push_back(std::move(*name));
    return names;
}

Result<std::vector<fs::path>> list_folder(const fs::path& folder, size_t limit) {
    auto reader = TRY(FolderReader::open(folder));
    std::vector<fs::path> paths;
    while (paths.size() < limit) {
        auto entry = TRY(reader.next());
        if (!entry) break;
        paths.push_back(std::move(*entry));
    }
    return paths;
}

Status create_private_folders(const fs::path& path) {
    TRY(check_path(path));
    if (path.empty() || is_folder(path)) return {};
    TRY(create_private_folders(path.parent_path()));
    if (mkdir(path.c_str(), private_folder_mode) == 0) return {};
    const int cause = errno;
    if (cause == EEXIST && is_folder(path)) return {};
    return os_error(cause);
}

Status create_folders(const fs::path& path) {
    if (path.native().find('\0') != std::string::npos) return os_error(EINVAL);
    std::error_code failed;
    create_directories(path, failed);
    if (failed) return os_error(failed);
    return {};
}

bool is_absolute_path(std::string_view text) {
    return text.starts_with('/') && text.find('\0') == text.npos;
}

bool names_no_file(std::string_view name) {
    return name.empty() || name == "." || name == "..";
}

bool path_exists_or_link(const fs::path& path) {
    struct stat info {};
    return !has_nul(path) && lstat(path.c_str(), &info) == 0;
}

bool path_exists(const fs::path& path) {
    return exists(status_of(path));
}

bool is_folder(const fs::path& path) {
    return is_directory(status_of(path));
}

bool is_file(const fs::path& path) {
    return is_regular_file(status_of(path));
}

bool is_within(const fs::path& path, const fs::path& folder) {
    const auto rest = strip_prefix(path.native(), strip_end(folder.native(), "/"));
    return !folder.empty() && rest && (rest->empty() || rest->starts_with('/'));
}

Result<fs::path> own_executable() {
    std::error_code failed;
    auto path = fs::read_symlink("/proc/self/exe", failed);
    if (failed) return os_error(failed);
    return path;
}

Result<TempFolder> TempFolder::create(std::string_view prefix) {
    std::error_code failed;
    const auto parent = fs::temp_directory_path(failed);
    if (failed) return os_error(failed);
    return create_in(parent, prefix);
}

Result<TempFolder> TempFolder::create_in(const fs::path& parent, std::string_view prefix) {
    auto name = (parent / fmt::format("{}-XXXXXX", prefix)).string();
    if (!mkdtemp(name.data())) return os_error(errno);
    return TempFolder(std::move(name));
}

TempFolder::~TempFolder() {
    if (!path_.empty()) (void)remove_folder_tree(path_);
}

}  // namespace tavik
