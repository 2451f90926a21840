#pragma once

#include <sys/stat.h>

#include "base/files.h"
#include "base/staging_folders.h"

namespace tavik::archive {

/// How a folder that a piece of work wants reads when it can't be had, for that work: what can't be done there, as
/// "解不到那里", and what can't be opened, as "打不开解压的目标文件夹".
struct FolderWords {
    std::string_view cannot;
    std::string_view not_opened;
};

/// Why the system refused a folder, in the words that a system in Chinese gives.
std::string refusal_of(int cause);
/// A folder that can't be made or opened, as "建目录失败 /a/b: 没有权限".
Failure folder_refused(std::string_view what, const fs::path& folder, int cause);
inline constexpr std::string_view folder_not_made = "建目录失败";
/// A failure that carries the system's own words, which are English, told as "<what>: 没有权限"; any other as it is.
Failure in_our_words(const AppError& error, std::string_view what);

/// The folders made on the way to a destination, each held with the one it was made in: unless the work keeps them,
/// they go again when this goes, deepest first, each only while its name still leads to the folder made and that
/// folder is empty. A folder that stood before is never touched.
class MadeFolders {
public:
    /// Each missing folder of the path in turn, through the links of those that stand, as the person named it. The
    /// folders on the way are passed, not read, so one that may only be passed leads on all the same.
    static Result<MadeFolders> make(const fs::path& target, const FolderWords& words);

    /// The folder that the path led to, held as a place alone.
    const UniqueFd& reached() const { return reached_; }
    /// That very folder opened for reading, for the work done in it.
    Result<UniqueFd> open_reached(const fs::path& target, const FolderWords& words) const;

    MadeFolders(MadeFolders&&) = default;
    MadeFolders(const MadeFolders&) = delete;
    ~MadeFolders() { remove(); }

    /// The work is done: its folders stay.
    void keep() { made_.clear(); }

    /// For the staging note, so that a start after a run that died takes them away too.
    std::vector<MadeFolder> steps() const;

private:
    struct Made {
        UniqueFd parent;
        std::string name;
        struct stat info;
    };

    MadeFolders() = default;
    Result<UniqueFd> enter(const UniqueFd& parent, const std::string& name, const fs::path& reached,
                           const FolderWords& words);
    void remove();

    std::vector<Made> made_;
    UniqueFd reached_;
};

}  // namespace tavik::archive
