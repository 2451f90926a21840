#include "base/staging_folders.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include "base/encoding.h"
#include "base/folder_tree.h"
#include "base/log.h"
#include "base/process.h"
#include "base/random.h"
#include "base/record.h"
#include "base/text.h"

namespace tavik {

TAVIK_RECORD(MadeFolder, name, device, inode)

namespace {

constexpr Logger logger{"tavik_lib::staging"};
constexpr size_t note_limit = 64 << 10;
constexpr std::string_view staged_file_prefix = ".tavik-stage";
constexpr std::string_view our_prefix = ".tavik-";
constexpr std::string_view name_letters = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t random_letters = 8;
/// Inside the folder that is noted: the proof, and the folder that is handed out.
constexpr const char* proof_name = "proof";
constexpr const char* work_name = "work";
constexpr size_t proof_bytes = 16;
/// How far up a folder is followed to see whether it lies in one of ours; deeper ones are taken to.
constexpr int deepest_own = 4096;
/// The mount table is read whole; a system with more mounts than fit is judged without it.
constexpr size_t mount_table_limit = 16 << 20;

/// What proves, at a later start, which folder a run made and whether that run still lives. The parent's path is
/// kept as its bytes in hex: a path need not be text. A note of a run before proofs were left has none, and
/// deletes nothing.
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
    std::string proof;
    std::vector<MadeFolder> made;
};
TAVIK_RECORD(StagingNote, pid, started, boot, parent, parent_device, parent_inode, name, device, inode,
             (proof, defaulted), (made, defaulted))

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
    std::string name = fmt::format("{}-", prefix);
    for (size_t n = 0; n < random_letters; ++n) name += name_letters[random_index(name_letters.size())];
    return name;
}

/// One step that names an entry of a folder, nothing above or beside it.
bool is_one_step(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && !contains(name, '/') && !contains(name, '\0');
}

/// A name that `random_name` gives: our prefix, a word, a dash and the random letters.
bool is_staging_name(std::string_view name) {
    if (!is_one_step(name) || !name.starts_with(our_prefix)) return false;
    const auto rest = name.substr(our_prefix.size());
    const auto dash = rest.rfind('-');
    if (dash == std::string_view::npos || dash == 0 || rest.size() - dash - 1 != random_letters) return false;
    const auto word = rest.substr(0, dash);
    const auto letters = rest.substr(dash + 1);
    return std::ranges::all_of(word, [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; }) &&
           letters.find_first_not_of(name_letters) == std::string_view::npos;
}

/// A path from the root, of plain steps: the kernel's name of a folder, as a note keeps it.
bool is_plain_absolute(std::string_view path) {
    if (!path.starts_with('/') || contains(path, '\0')) return false;
    if (path == "/") return true;
    return std::ranges::all_of(split(path.substr(1), "/"), is_one_step);
}

/// Why a note names nothing that a run of ours could have made, if it doesn't.
std::optional<std::string_view> not_ours(const StagingNote& note, const std::optional<std::string>& parent) {
    if (!parent || !is_plain_absolute(*parent)) return "上级目录不是绝对路径";
    if (!is_staging_name(note.name)) return "目录名不是本程序起的";
    if (!std::ranges::all_of(note.made, [](const MadeFolder& made) { return is_one_step(made.name); })) {
        return "途中建的目录名不对";
    }
    if (note.proof.size() != 2 * proof_bytes) return "没有本程序留下的凭据";
    return std::nullopt;
}

/// Whether the folder holds the proof that the note names, as nothing but the run that made both can.
Result<bool> holds_proof(const UniqueFd& folder, const std::string& proof) {
    UniqueFd file(::openat(folder.get(), proof_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file) {
        if (errno == ENOENT || errno == ELOOP || errno == ENXIO) return false;
        return os_error(errno);
    }
    const auto info = TRY(status_of(file));
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return false;
    return TRY(read_up_to(file, 2 * proof_bytes + 1)) == proof;
}

/// The kernel's path of the folder held, as a later start can find it again.
Result<fs::path> real_path_of(const UniqueFd& folder) {
    std::error_code failed;
    auto path = fs::read_symlink(descriptor_path(folder), failed);
    if (failed) return os_error(failed);
    if (!is_plain_absolute(path.native())) return io_error("临时目录所在的目录没有可用的路径: {}", path);
    return path;
}

Result<fs::path> write_note(const StagingRecords& records, const UniqueFd& parent, const struct stat& parent_info,
                            const std::string& name, const struct stat& made, const std::string& proof,
                            const std::vector<MadeFolder>& on_the_way) {
    const auto pid = static_cast<uint64_t>(::getpid());
    const auto started = start_of(pid);
    if (!started) return io_error("读不到本进程的启动时间");
    const auto real_parent = TRY(real_path_of(parent));
    const StagingNote note{.pid = pid,
                           .started = *started,
                           .boot = boot_id(),
                           .parent = hex_encode(real_parent.native()),
                           .parent_device = parent_info.st_dev,
                           .parent_inode = parent_info.st_ino,
                           .name = name,
                           .device = made.st_dev,
                           .inode = made.st_ino,
                           .proof = proof,
                           .made = on_the_way};
    TRY(create_private_folders(records.folder()));
    auto path = records.folder() / fmt::format("{}-{}.json", pid, name);
    TRY(create_file_atomically(path, dump_record(note)));
    return path;
}

/// The proof and the folder handed out, in the folder made.
Result<UniqueFd> fill_noted(const UniqueFd& noted, const std::string& proof) {
    UniqueFd file(
        ::openat(noted.get(), proof_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, private_file_mode));
    if (!file) return os_error(errno);
    TRY(write_all(file, proof));
    if (::mkdirat(noted.get(), work_name, S_IRWXU) != 0) return os_error(errno);
    return open_folder_at(noted.get(), work_name);
}

/// The folders that the run made on the way, deepest first, while each is still the one made and empty; `folder` is
/// the deepest, in which the staging folder was.
void remove_made(UniqueFd folder, const std::vector<MadeFolder>& made) {
    for (auto step = made.rbegin(); step != made.rend(); ++step) {
        const auto info = status_of(folder);
        if (!info || !is_noted(*info, step->device, step->inode)) return;
        auto above = open_folder_at(folder.get(), "..");
        struct stat named {};
        if (!above || ::fstatat(above->get(), step->name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !same_file(named, *info) || ::unlinkat(above->get(), step->name.c_str(), AT_REMOVEDIR) != 0) {
            return;
        }
        folder = std::move(*above);
    }
}

/// What the child says of its sweep, with paths and texts as their bytes in hex: a path need not be text.
struct SweptReport {
    std::vector<std::string> removed;
    std::vector<std::string> failures;
};
TAVIK_RECORD(SweptReport, removed, failures)

/// How long a child killed at the end of a sweep is waited for before it is let go.
constexpr Duration end_of_child = 500ms;

std::vector<std::string> in_hex(const auto& texts) {
    std::vector<std::string> coded;
    for (const auto& text : texts) coded.push_back(hex_encode(fs::path(text).native()));
    return coded;
}

bool is_among(const struct stat& info, const std::vector<struct stat>& folders) {
    return std::ranges::any_of(folders, [&](const struct stat& own) { return same_file(info, own); });
}

/// The mount table's escapes, such as "\\040" for a space, taken back.
std::string unescaped(std::string_view field) {
    std::string text;
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    for (size_t at = 0; at < field.size(); ++at) {
        if (field[at] == '\\' && at + 3 < field.size() && octal(field[at + 1]) && octal(field[at + 2]) &&
            octal(field[at + 3])) {
            text +=
                static_cast<char>(((field[at + 1] - '0') << 6) | ((field[at + 2] - '0') << 3) | (field[at + 3] - '0'));
            at += 3;
        } else {
            text += field[at];
        }
    }
    return text;
}

std::vector<OwnFolders::Mount> mount_table() {
    std::vector<OwnFolders::Mount> mounts;
    const auto text = read_file("/proc/self/mountinfo", mount_table_limit);
    if (!text) return mounts;
    for (const auto line : split(*text, "\n")) {
        const auto fields = split(line, " ");
        uint64_t id = 0;
        if (fields.size() < 5 || std::from_chars(fields[0].begin(), fields[0].end(), id).ec != std::errc()) continue;
        mounts.push_back({id, std::string(fields[2]), unescaped(fields[3]), unescaped(fields[4])});
    }
    return mounts;
}

std::optional<struct statx> extended_status(int fd, unsigned mask) {
    struct statx info {};
    if (::statx(fd, "", AT_EMPTY_PATH, mask, &info) != 0) return std::nullopt;
    return info;
}

bool is_mount_root(int fd) {
    const auto info = extended_status(fd, STATX_MNT_ID);
    return info && (info->stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (info->stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

const OwnFolders::Mount* mount_of(const UniqueFd& folder, const std::vector<OwnFolders::Mount>& mounts) {
    const auto info = extended_status(folder.get(), STATX_MNT_ID);
    if (!info || (info->stx_mask & STATX_MNT_ID) == 0) return nullptr;
    const auto found = std::ranges::find(mounts, info->stx_mnt_id, &OwnFolders::Mount::id);
    return found == mounts.end() ? nullptr : &*found;
}

/// Whether `path` is `folder` or lies below it, step by step.
bool lies_in(const fs::path& path, const fs::path& folder) {
    const auto below = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !below.empty() && *below.begin() != "..";
}

/// Where the folder held lies in its file system: the folder that its mount shows, and its path below that mount.
std::optional<OwnFolders::Place> place_of(const UniqueFd& folder, const std::vector<OwnFolders::Mount>& mounts) {
    const auto* mount = mount_of(folder, mounts);
    std::error_code failed;
    const auto path = fs::read_symlink(descriptor_path(folder), failed);
    if (!mount || failed || !lies_in(path, mount->point)) return std::nullopt;
    const auto below = path.lexically_normal().lexically_relative(mount->point.lexically_normal());
    return OwnFolders::Place{mount->device, below == "." ? mount->root : mount->root / below};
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
                                               std::string_view prefix, const StagingRecords& records,
                                               const std::vector<MadeFolder>& made) {
    constexpr int tries = 32;
    for (int attempt = 0; attempt < tries; ++attempt) {
        auto name = random_name(prefix);
        if (::mkdirat(parent.get(), name.c_str(), S_IRWXU) != 0) {
            if (errno == EEXIST) continue;
            return os_error(errno);
        }
        auto noted = open_folder_at(parent.get(), name.c_str());
        fs::path note;
        const auto given_up = [&](const AppError& error) {
            if (noted) (void)remove_folder_tree(descriptor_path(*noted) / ".");
            ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
            if (!note.empty()) ::unlink(note.c_str());
            return fail(error);
        };
        UniqueFd above(::fcntl(parent.get(), F_DUPFD_CLOEXEC, 0));
        if (!noted || !above) return given_up(noted ? os_error(errno).value() : noted.error());
        const auto parent_info = TRY_OR(status_of(above), given_up(error));
        const auto made_info = TRY_OR(status_of(*noted), given_up(error));
        // Noted before anything is in it: a run killed before the proof is in place leaves a folder that holds
        // nothing of the person's, which a later start removes while it stays empty.
        const auto proof = hex_encode(random_bytes(proof_bytes));
        if (!records.folder().empty()) {
            note = TRY_OR(write_note(records, above, parent_info, name, made_info, proof, made),
                          given_up(io_error("记不下临时目录 {}: {}", parent_path / name, error.text).value()));
        }
        auto work = TRY_OR(fill_noted(*noted, proof), given_up(error));
        auto made_at = parent_path / name;
        return StagingFolder(std::move(above), std::move(*noted), std::move(work), std::move(name), std::move(made_at),
                             std::move(note));
    }
    return os_error(EEXIST);
}

fs::path StagingFolder::path() const {
    return made_at_ / work_name;
}

fs::path StagingFolder::reached() const {
    return descriptor_path(folder_);
}

fs::path StagingFolder::for_child() const {
    return fs::path(fmt::format("/proc/{}/fd/{}", ::getpid(), folder_.get()));
}

bool StagingFolder::remove() {
    if (!noted_) return true;
    struct stat now {
    }, held{};
    const bool in_place = ::fstatat(parent_.get(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                          ::fstat(noted_.get(), &held) == 0 && same_file(now, held);
    // Through the folder held, whatever its name leads to by now; only the last step goes by its name.
    (void)remove_folder_tree(descriptor_path(noted_) / ".");
    std::string failure;
    if (const auto left = folder_names_at(noted_.get()); !left) {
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
    noted_ = UniqueFd();
    return failure.empty();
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
    return move_to(UniqueFd(), to.native());
}

int StagedFile::move_to(const UniqueFd& folder, const std::string& to) {
    if (rename_unless_taken(name_.c_str(), to.c_str(), folder_->folder().get(), folder ? folder.get() : AT_FDCWD) !=
        0) {
        return -1;
    }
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

OwnFolders OwnFolders::found(const std::vector<fs::path>& paths) {
    OwnFolders own;
    std::optional<std::vector<Mount>> mounts;
    for (const auto& path : paths) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) continue;
        own.found_.push_back(info);
        const UniqueFd folder(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder) continue;
        if (!mounts) mounts = mount_table();
        if (auto place = place_of(folder, *mounts)) own.places_.push_back(std::move(*place));
    }
    return own;
}

OwnFolders StagingRecords::own() const {
    if (own_.empty()) return {};
    // The notes' folder itself too, wherever else it is mounted.
    auto paths = own_;
    paths.push_back(folder_);
    return OwnFolders::found(paths);
}

std::optional<bool> OwnFolders::judged(const UniqueFd& folder, Mounts& mounts) const {
    const auto info = status_of(folder);
    if (!info || is_among(*info, found_)) return true;
    if (places_.empty() || !is_mount_root(folder.get())) return std::nullopt;
    // A bind mount shows a folder of its file system at another place, whose parents there are not its own.
    if (!mounts) mounts = mount_table();
    const auto* mount = mount_of(folder, *mounts);
    if (!mount) return true;
    const bool shows_ours = std::ranges::any_of(places_, [&](const Place& place) {
        return place.device == mount->device && lies_in(mount->root, place.within);
    });
    return shows_ours ? std::optional(true) : std::nullopt;
}

bool OwnFolders::is(const UniqueFd& folder) const {
    if (found_.empty()) return false;
    Mounts mounts;
    return judged(folder, mounts).value_or(false);
}

bool OwnFolders::hold(const UniqueFd& folder) const {
    if (found_.empty()) return false;
    Mounts mounts;
    UniqueFd at(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
    for (int depth = 0; at && depth < deepest_own; ++depth) {
        if (const auto verdict = judged(at, mounts)) return *verdict;
        // As a path alone: a folder that one may pass but not read has a parent all the same.
        UniqueFd above(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!above) return hold_by_path(at, mounts);
        const auto info = status_of(at);
        const auto above_info = status_of(above);
        if (!info || !above_info) return true;
        // The root is its own parent.
        if (same_file(*above_info, *info)) return false;
        at = std::move(above);
    }
    // Deeper than anything of ours is followed up.
    return true;
}

bool OwnFolders::hold_by_path(const UniqueFd& folder, Mounts& mounts) const {
    // One that can't be passed through to its parent: its parents are found by the path the kernel keeps for it.
    std::error_code failed;
    const auto path = fs::read_symlink(descriptor_path(folder), failed);
    if (failed || !is_plain_absolute(path.native())) return true;
    for (auto at = path.parent_path();; at = at.parent_path()) {
        const UniqueFd above(::open(at.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!above) return true;
        if (const auto verdict = judged(above, mounts)) return *verdict;
        if (at == at.parent_path()) return false;
    }
}

bool OwnFolders::hold(const fs::path& path) const {
    if (found_.empty()) return false;
    UniqueFd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at) return true;
    // Folders named after the deepest that stands, which the work would make: the folder it writes into lies inside
    // that one, unless as many ".." lead back out of them.
    size_t missing = 0;
    for (const auto& part : fs::absolute(path).relative_path()) {
        const auto& name = part.native();
        if (name.empty() || name == ".") continue;
        if (missing > 0) {
            missing = name == ".." ? missing - 1 : missing + 1;
            continue;
        }
        UniqueFd next(::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (next) {
            at = std::move(next);
            continue;
        }
        // Past a name that is no folder, or one that may not be passed, nothing of ours can be written either.
        if (errno != ENOENT) break;
        ++missing;
    }
    return hold(at);
}

StagingRecords::Swept StagingRecords::sweep(std::stop_token stop) const {
    Swept swept;
    if (folder_.empty() || !path_exists(folder_)) return swept;
    const auto notes = list_folder(folder_);
    if (!notes) {
        swept.failures.push_back(notes.error().text);
        return swept;
    }
    for (const auto& path : *notes) {
        if (stop.stop_requested()) {
            swept.cut_short = true;
            break;
        }
        const auto read = read_file(path, note_limit);
        const auto note = read ? parse_record<StagingNote>(*read) : Result<StagingNote>(fail(read.error()));
        if (!note) {
            swept.failures.push_back(fmt::format("{}: {}", path, note.error().text));
            continue;
        }
        if (still_running(*note)) continue;
        const auto parent_path = hex_decode(note->parent);
        if (const auto why = not_ours(*note, parent_path)) {
            // Whatever it names stays: only what a run of ours made and proves so is ever deleted.
            swept.failures.push_back(
                fmt::format("{}: 不是本程序记下的临时目录（{}），什么都没删，记录已丢弃", path, *why));
            ::unlink(path.c_str());
            continue;
        }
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
        const auto proven = holds_proof(*folder, note->proof);
        if (!proven) {
            swept.failures.push_back(fmt::format("{}: {}", made_at, proven.error().text));
            continue;
        }
        if (!*proven) {
            // A run killed before its proof was in place left it empty; what holds anything isn't proven ours.
            if (::unlinkat(parent.get(), note->name.c_str(), AT_REMOVEDIR) == 0) {
                swept.removed.push_back(made_at);
                remove_made(std::move(parent), note->made);
            } else {
                swept.failures.push_back(
                    fmt::format("{}: 里面没有本程序留下的凭据，不是那次运行建的，保留不删", made_at));
            }
            ::unlink(path.c_str());
            continue;
        }
        UniqueFd above(::fcntl(parent.get(), F_DUPFD_CLOEXEC, 0));
        // The note goes last, once the folders made on the way have gone too: its going says that all of it went.
        if (StagingFolder(std::move(parent), std::move(*folder), UniqueFd(), note->name, made_at, {}).remove()) {
            swept.removed.push_back(made_at);
            if (above) remove_made(std::move(above), note->made);
            ::unlink(path.c_str());
        } else {
            swept.failures.push_back(fmt::format("{}: 没删干净", made_at));
        }
    }
    return swept;
}

Result<std::pair<fs::path, std::string>> noted_folder(std::string_view text) {
    const auto note = TRY(parse_record<StagingNote>(text));
    const auto parent = hex_decode(note.parent);
    if (const auto why = not_ours(note, parent)) return invalid_input("{}", *why);
    return std::pair{fs::path(*parent), note.name};
}

StagingRecords::Swept StagingRecords::sweep_apart(const fs::path& program, std::stop_token stop) const {
    Swept swept;
    if (folder_.empty() || !path_exists(folder_)) return swept;
    // Its report tells every failure; a child that a share holds beyond the kill would otherwise keep our standard
    // error open after we end, and whoever reads it would wait for that share too.
    auto child = ChildProcess::start({.program = program.string(), .args = {folder_.string()}},
                                     {.in = Stdio::Null, .out = Stdio::Pipe, .err = Stdio::Null});
    if (!child) {
        swept.failures.push_back(fmt::format("启动 {} 失败: {}", program, child.error().text));
        return swept;
    }
    const auto said = child->output().read_to_end({}, stop);
    if (!said) {
        // Stopped: the program ends, and what is left goes at a later start.
        child->kill_within(end_of_child);
        swept.cut_short = true;
        return swept;
    }
    const auto status = child->wait();
    const auto report = parse_record<SweptReport>(*said);
    if (!status || !status->success() || !report) {
        swept.failures.push_back(fmt::format("{} 没有正常结束（{}）", program, status ? status->shell_code() : -1));
        return swept;
    }
    for (const auto& removed : report->removed) swept.removed.emplace_back(hex_decode(removed).value_or(removed));
    for (const auto& failure : report->failures) swept.failures.push_back(hex_decode(failure).value_or(failure));
    return swept;
}

int sweep_in_child(int count, char** arguments) {
    if (count != 2) {
        std::fputs("用法: tavik-sweep <记录目录>\n", stderr);
        return 2;
    }
    const auto swept = StagingRecords(arguments[1]).sweep();
    const auto report = dump_record(SweptReport{.removed = in_hex(swept.removed), .failures = in_hex(swept.failures)});
    std::fputs(fmt::format("{}\n", report).c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace tavik
