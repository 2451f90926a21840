/*
 * Walks a destination path from "/" one name at a time, holding each folder by descriptor and
 * making those that are missing. `make` runs the walk and `enter` takes one step of it, recording
 * a folder it creates in `made_`; `steps` reads that record and `remove` undoes it from its end.
 * Refusals on the way are worded by `refusal_of`.
 */
#include "archive/made_folders.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/error_numbers.h"

namespace tavik::archive {

std::string refusal_of(int cause) {
    switch (cause) {
        case EACCES:
        case EPERM:
            return "没有权限";
        case EROFS:
            return "所在的磁盘是只读的";
        case ENOSPC:
        case EDQUOT:
            return "磁盘空间不足";
        case ENAMETOOLONG:
            return "路径太长";
        case ELOOP:
            return "经过的符号链接太多";
        case ENOENT:
            return "路径不存在";
        case EMFILE:
        case ENFILE:
            return "打开的文件太多";
        case EIO:
            return "磁盘读写出错";
        default:
            return fmt::format("系统错误（错误码 {}）", cause);
    }
}

Failure folder_refused(std::string_view what, const fs::path& folder, int cause) {
    return custom_error("{} {}: {}", what, folder, refusal_of(cause));
}

Failure in_our_words(const AppError& error, std::string_view what) {
    const auto cause = os_error_number(error);
    if (!cause) return fail(error);
    return fail(AppError{.kind = error.kind, .text = fmt::format("{}: {}", what, refusal_of(*cause))});
}

Result<MadeFolders> MadeFolders::make(const fs::path& target, const FolderWords& words) {
    // Owns what was made so far: when a later step fails, the early return destroys it and
    // `remove` takes those folders away.
    MadeFolders made;
    UniqueFd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return folder_refused(words.not_opened, "/", errno);
    fs::path reached = "/";
    for (const auto& part : target.relative_path()) {
        const auto& name = part.native();
        // ".." is not skipped but opened from the folder reached, so after a link it leads above
        // the link's target.
        if (name.empty() || name == ".") continue;
        reached /= part;
        folder = TRY(made.enter(folder, name, reached, words));
    }
    made.reached_ = std::move(folder);
    return made;
}

Result<UniqueFd> MadeFolders::open_reached(const fs::path& target, const FolderWords& words) const {
    // An O_PATH descriptor can't be read from, so "." is opened through it, which asks for a read
    // permission that the walk didn't need.
    UniqueFd folder(::openat(reached_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return folder_refused(words.not_opened, target, errno);
    return folder;
}

Result<UniqueFd> MadeFolders::enter(const UniqueFd& parent, const std::string& name, const fs::path& reached,
                                    const FolderWords& words) {
    const auto open_in = [&](int flags) { return UniqueFd(::openat(parent.get(), name.c_str(), flags)); };
    const auto not_a_folder = [&] { return custom_error("{} 不是文件夹，{}", reached, words.cannot); };
    constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    if (auto folder = open_in(folder_flags)) return folder;
    if (errno == ENOTDIR) return not_a_folder();
    if (errno != ENOENT) return folder_refused(words.not_opened, reached, errno);
    if (::mkdirat(parent.get(), name.c_str(), 0777) != 0) {
        // Kept because the open below sets errno anew.
        const int cause = errno;
        if (cause != EEXIST) return folder_refused(folder_not_made, reached, cause);
        // Made by someone else meanwhile, or a link that leads nowhere.
        if (auto folder = open_in(folder_flags)) return folder;
        if (errno == ENOENT) {
            return custom_error("{} 是一个失效的链接（它指向的地方不存在），{}", reached, words.cannot);
        }
        return not_a_folder();
    }
    // A link put in the new folder's place meanwhile fails here instead of being followed and
    // recorded as ours.
    auto folder = open_in(folder_flags | O_NOFOLLOW);
    struct stat info {};
    // The record needs its own descriptor of the parent, as `make` closes the one passed in when
    // it moves on.
    UniqueFd above(::fcntl(parent.get(), F_DUPFD_CLOEXEC, 0));
    if (!folder || !above || ::fstat(folder.get(), &info) != 0) return folder_refused(folder_not_made, reached, errno);
    made_.push_back({std::move(above), name, info});
    return folder;
}

std::vector<MadeFolder> MadeFolders::steps() const {
    std::vector<MadeFolder> steps;
    for (const auto& made : made_) steps.push_back({made.name, made.info.st_dev, made.info.st_ino});
    return steps;
}

void MadeFolders::remove() {
    // With b made and then c inside it, c goes first, since b can't be removed while it holds c.
    for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
        struct stat now {};
        const bool same = ::fstatat(made->parent.get(), made->name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                          same_file(now, made->info);
        // AT_REMOVEDIR refuses a folder that holds something; the first that stays ends the loop,
        // and those above it stay too.
        if (!same || ::unlinkat(made->parent.get(), made->name.c_str(), AT_REMOVEDIR) != 0) break;
    }
    made_.clear();
}

}  // namespace tavik::archive
