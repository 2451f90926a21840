#include "base/staging_folders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "base/encoding.h"
#include "base/folder_tree.h"
#include "base/log.h"
#include "base/process.h"
#include "base/random.h"
#include "base/record.h"
#include "base/text.h"

namespace tavik {
namespace {

constexpr Logger logger{"tavik_lib::staging"};
constexpr size_t note_limit = 64 << 10;
constexpr std::string_view staged_file_prefix = ".tavik-stage";

/// What proves, at a later start, which folder a run made and whether that run still lives. The parent's path is
/// kept as its bytes in hex: a path need not be text.
struct StagingNote {
    uint64_t pid = 0;
    uint64_t started = 0;  ///< The run's start, in clock ticks after boot.
    std::string boot;
    std::string parent;
    uint64_t parent_device = 0;
    uint64_t parent_inode = 0;
    std::string name;
    uint64_t device = 0;
    uint64_t inode = 0;
};
TAVIK_RECORD(StagingNote, pid, started, boot, parent, parent_device, parent_inode, name, device, inode)

std::string boot_id() {
    return std::string(trim(read_file("/proc/sys/kernel/random/boot_id", note_limit).value_or("")));
}

std::optional<uint64_t> start_of(uint64_t pid) {
    const auto stat = read_text_file(fmt::format("/proc/{}/stat", pid));
    return stat ? start_time_in_stat(*stat) : std::nullopt;
}

bool still_running(const StagingNote& note) {
    return note.boot == boot_id() && start_of(note.pid) == note.started;
}

bool is_noted(const struct stat& info, uint64_t device, uint64_t inode) {
    return info.st_dev == device && info.st_ino == inode;
}

std::string random_name(std::string_view prefix) {
    constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    constexpr int length = 8;
    std::string name = fmt::format("{}-", prefix);
    for (int n = 0; n < length; ++n) name += letters[random_index(letters.size())];
    return name;
}

Result<fs::path> write_note(const StagingRecords& records, const fs::path& parent_path, const struct stat& parent,
                            const std::string& name, const struct stat& made) {
    const auto pid = static_cast<uint64_t>(::getpid());
    const auto started = start_of(pid);
    if (!started) return io_error("读不到本进程的启动时间");
    const StagingNote note{.pid = pid,
                           .started = *started,
                           .boot = boot_id(),
                           .parent = hex_encode(parent_path.native()),
                           .parent_device = parent.st_dev,
                           .parent_inode = parent.st_ino,
                           .name = name,
                           .device = made.st_dev,
                           .inode = made.st_ino};
    TRY(create_private_folders(records.folder()));
    auto path = records.folder() / fmt::format("{}-{}.json", pid, name);
    TRY(create_file_atomically(path, dump_record(note)));
    return path;
}

}  // namespace

Result<UniqueFd> open_folder_at(int parent, const char* name) {
    UniqueFd folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return os_error(errno);
    return folder;
}

bool still_there(const UniqueFd& held, const fs::path& path) {
    struct stat now {
    }, then{};
    return ::stat(path.c_str(), &now) == 0 && ::fstat(held.get(), &then) == 0 && same_file(now, then);
}

Result<StagingFolder> StagingFolder::create_in(const UniqueFd& parent, const fs::path& parent_path,
                                               std::string_view prefix, const StagingRecords& records) {
    constexpr int tries = 32;
    for (int attempt = 0; attempt < tries; ++attempt) {
        auto name = random_name(prefix);
        if (::mkdirat(parent.get(), name.c_str(), S_IRWXU) != 0) {
            if (errno == EEXIST) continue;
            return os_error(errno);
        }
        const auto given_up = [&](const AppError& error) {
            ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
            return fail(error);
        };
        auto held = open_folder_at(parent.get(), name.c_str());
        UniqueFd above(::fcntl(parent.get(), F_DUPFD_CLOEXEC, 0));
        if (!held || !above) return given_up(held ? os_error(errno).value() : held.error());
        const auto parent_info = TRY_OR(status_of(above), given_up(error));
        const auto made = TRY_OR(status_of(*held), given_up(error));
        fs::path note;
        if (!records.folder().empty()) {
            note = TRY_OR(write_note(records, parent_path, parent_info, name, made),
                          given_up(io_error("记不下临时目录 {}: {}", parent_path / name, error.text).value()));
        }
        auto made_at = parent_path / name;
        return StagingFolder(std::move(above), std::move(*held), std::move(name), std::move(made_at), std::move(note));
    }
    return os_error(EEXIST);
}

fs::path StagingFolder::reached() const {
    return descriptor_path(folder_);
}

fs::path StagingFolder::for_child() const {
    return fs::path(fmt::format("/proc/{}/fd/{}", ::getpid(), folder_.get()));
}

void StagingFolder::remove() {
    if (!folder_) return;
    struct stat now {
    }, held{};
    const bool in_place = ::fstatat(parent_.get(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                          ::fstat(folder_.get(), &held) == 0 && same_file(now, held);
    // Through the folder held, whatever its name leads to by now; only the last step goes by its name.
    (void)remove_folder_tree(reached() / ".");
    std::string failure;
    if (const auto left = folder_names_at(folder_.get()); !left) {
        failure = left.error().text;
    } else if (!left->empty()) {
        failure = fmt::format("还剩 {} 项", left->size());
    } else if (in_place && ::unlinkat(parent_.get(), name_.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        failure = std::strerror(errno);
    }
    if (!failure.empty()) {
        logger.warn("删不掉临时目录 {}: {}", made_at_, failure);
    } else if (!in_place) {
        logger.warn("临时目录 {} 被单独移走了，已清空", made_at_);
    }
    // A folder that still holds something keeps its note, for the next start to try again.
    if (failure.empty() && !note_.empty()) ::unlink(note_.c_str());
    folder_ = UniqueFd();
}

Result<StagedFile> StagedFile::create_beside(const fs::path& target, const StagingRecords& records) {
    TRY(check_path(target));
    const auto parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const UniqueFd held(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!held) return os_error(errno);
    auto own =
        std::make_unique<StagingFolder>(TRY(StagingFolder::create_in(held, parent, staged_file_prefix, records)));
    auto staged = TRY(create_in(*own, target));
    staged.own_ = std::move(own);
    return staged;
}

Result<StagedFile> StagedFile::create_in(const StagingFolder& folder, const fs::path& target) {
    TRY(check_path(target));
    constexpr size_t name_bytes = 8;
    auto name = hex_encode(random_bytes(name_bytes));
    UniqueFd file(::openat(folder.folder().get(), name.c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, private_file_mode));
    if (!file) return os_error(errno);
    return StagedFile(nullptr, folder, std::move(name), target, std::move(file));
}

StagedFile::~StagedFile() {
    if (folder_ && !name_.empty()) ::unlinkat(folder_->folder().get(), name_.c_str(), 0);
}

fs::path StagedFile::path() const {
    return folder_->reached() / name_;
}

int StagedFile::move_to(const fs::path& to) {
    if (rename_unless_taken(name_.c_str(), to.c_str(), folder_->folder().get()) != 0) return -1;
    // After a fallback to a link, the staged name still stands and goes with this.
    struct stat left {};
    if (::fstatat(folder_->folder().get(), name_.c_str(), &left, AT_SYMLINK_NOFOLLOW) != 0) name_.clear();
    return 0;
}

Status StagedFile::commit_new() {
    if (::fsync(file_.get()) != 0 || move_to(target_) != 0) return os_error(errno);
    sync_folder(target_.has_parent_path() ? target_.parent_path() : fs::path("."));
    return {};
}

StagingRecords::Swept StagingRecords::sweep() const {
    Swept swept;
    if (folder_.empty() || !path_exists(folder_)) return swept;
    const auto notes = list_folder(folder_);
    if (!notes) {
        swept.failures.push_back(notes.error().text);
        return swept;
    }
    for (const auto& path : *notes) {
        const auto read = read_file(path, note_limit);
        const auto note = read ? parse_record<StagingNote>(*read) : Result<StagingNote>(fail(read.error()));
        const auto parent_path = note ? hex_decode(note->parent) : std::nullopt;
        if (!note || !parent_path) {
            swept.failures.push_back(fmt::format("{}: {}", path, note ? std::string("路径不对") : note.error().text));
            continue;
        }
        if (still_running(*note)) continue;
        // A parent that is not the one noted, or is out of reach now, such as a disk taken away, keeps the note.
        UniqueFd parent(::open(parent_path->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const auto parent_info = parent ? status_of(parent) : os_error(errno);
        if (!parent_info || !is_noted(*parent_info, note->parent_device, note->parent_inode)) continue;
        const fs::path made_at = fs::path(*parent_path) / note->name;
        auto folder = open_folder_at(parent.get(), note->name.c_str());
        const auto info = folder ? status_of(*folder) : Result<struct stat>(fail(folder.error()));
        if (!info || !is_noted(*info, note->device, note->inode) || info->st_uid != ::geteuid()) {
            // Gone, or another's by now: nothing of the run's is there.
            ::unlink(path.c_str());
            continue;
        }
        StagingFolder(std::move(parent), std::move(*folder), note->name, made_at, path).remove();
        if (!path_exists(path)) {
            swept.removed.push_back(made_at);
        } else {
            swept.failures.push_back(fmt::format("{}: 没删干净", made_at));
        }
    }
    return swept;
}

}  // namespace tavik
