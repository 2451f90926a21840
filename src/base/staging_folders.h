#pragma once

#include <sys/stat.h>

#include <memory>
#include <stop_token>

#include "base/files.h"

// Private folders that a run fills with what must not outlive it, such as an archive's plaintext on its way out. Each
// is held by descriptors from the moment it is made, so that it is reached and removed wherever its parent is moved
// meanwhile; and each is noted in a record of ours before anything is written in it, so that the start after a run
// that died removes it. A staging folder holds a proof, a secret that its note holds too, beside the folder that the
// run fills: a note deletes only a folder that proves to be the one it names, for a folder that a person made again
// under the same name may well get the same inode.
namespace tavik {

/// A folder that a run made on the way to where it stages, named in the folder above it, outermost first: a start
/// after that run died takes it away with the staging folder while it stays empty.
struct MadeFolder {
    std::string name;
    uint64_t device = 0;
    uint64_t inode = 0;
};

/// The folders of ours as they are found now, links and bind mounts included, to tell a folder held from them.
class OwnFolders {
public:
    /// Those of the paths that stand now.
    static OwnFolders found(const std::vector<fs::path>& paths);

    /// Whether it is one of them.
    bool is(const UniqueFd& folder) const;
    /// Whether it is one of them or lies inside one, also where a mount shows a folder inside one elsewhere. Climbs
    /// without needing to read the folders on the way; what can't be known is taken to lie in ours.
    bool hold(const UniqueFd& folder) const;
    /// Whether the path leads into one of them, followed as the kernel follows it once its missing folders are made:
    /// a folder that doesn't stand yet, then "..", leads back to the folder above it.
    bool hold(const fs::path& path) const;

    /// Where a folder of ours lies inside its file system, which a bind mount of a folder inside it shows elsewhere.
    struct Place {
        std::string device;  ///< As the mount table writes it, major:minor.
        fs::path within;
    };

    /// A line of the mount table: which folder of which file system a mount shows, and where.
    struct Mount {
        uint64_t id = 0;
        std::string device;
        fs::path root;
        fs::path point;
    };
    /// Read once a hold needs it.
    using Mounts = std::optional<std::vector<Mount>>;

private:
    std::optional<bool> judged(const UniqueFd& folder, Mounts& mounts) const;
    bool hold_by_path(const UniqueFd& folder, Mounts& mounts) const;

    std::vector<struct stat> found_;
    std::vector<Place> places_;
};

/// Where the staging folders that runs of this program made are noted, one file each, in a folder of ours; and the
/// folders of ours that nothing from outside (an archive's entries, a received pack, a download) is written into.
class StagingRecords {
public:
    /// Keeps no records: what a run that dies leaves stays for no start to find. For runs that can't die alone.
    StagingRecords() = default;
    explicit StagingRecords(fs::path folder, std::vector<fs::path> own = {})
        : folder_(std::move(folder)), own_(std::move(own)) {}

    const fs::path& folder() const { return folder_; }

    /// Ours, and the folder of the notes among them.
    OwnFolders own() const;

    struct Swept {
        std::vector<fs::path> removed;  ///< Where each folder was made.
        std::vector<std::string> failures;
        bool cut_short = false;  ///< Stopped before it went through every note.
    };
    /// Removes each folder that a run no longer alive noted, when it is still the very folder that run made and holds
    /// the proof that run left in it, and then its note; never through a link, and never another's, nor a note that
    /// names anything but a folder of one step with our prefix under an absolute parent. A folder that can't be
    /// reached now keeps its note. Ends early, keeping the notes it did not come to, once `stop` is asked.
    Swept sweep(std::stop_token stop = {}) const;
    /// The same in a child of ours, `program`, which `sweep_in_child` runs: what the kernel holds it in (a share that
    /// doesn't answer) never holds this program, and `stop` ends it at once; what it didn't come to waits for a later
    /// start.
    Swept sweep_apart(const fs::path& program, std::stop_token stop) const;

private:
    fs::path folder_;
    std::vector<fs::path> own_;
};

class StagingFolder {
public:
    /// An empty folder inside one named `prefix` (".tavik-" and a word), a dash and random letters, in the folder
    /// held at `parent`, whose path is `parent_path`; noted in `records` before it is handed out, with the folders that
    /// the run made on the way to `parent`, which is the last of them.
    static Result<StagingFolder> create_in(const UniqueFd& parent, const fs::path& parent_path, std::string_view prefix,
                                           const StagingRecords& records, const std::vector<MadeFolder>& made = {});

    StagingFolder(StagingFolder&& other) noexcept = default;
    StagingFolder& operator=(StagingFolder&&) = delete;
    ~StagingFolder() { remove(); }

    /// Where it was made.
    fs::path path() const;
    /// Where it is now, for calls of ours that take a path.
    fs::path reached() const;
    /// Where it is now, for a child of ours, which holds none of our descriptors.
    fs::path for_child() const;
    const UniqueFd& folder() const { return folder_; }

    /// What is in it goes, and then the folder itself and its note, wherever its parent took it; one moved out of
    /// its parent on its own is emptied where it is. False when something of it is left, which keeps the note.
    bool remove();

private:
    friend class StagingRecords;
    StagingFolder(UniqueFd parent, UniqueFd noted, UniqueFd folder, std::string name, fs::path made_at, fs::path note)
        : parent_(std::move(parent)),
          noted_(std::move(noted)),
          folder_(std::move(folder)),
          name_(std::move(name)),
          made_at_(std::move(made_at)),
          note_(std::move(note)) {}

    UniqueFd parent_;
    UniqueFd noted_;   ///< The folder made and noted, which holds the proof and `folder_`.
    UniqueFd folder_;  ///< The one handed out.
    std::string name_;
    fs::path made_at_;
    fs::path note_;  ///< Empty when it is not noted.
};

/// A new file for the user alone in a staging folder beside the folder it is bound for, given its name there only once
/// it is whole: what is written before is never seen under that name, and what a run that dies leaves goes at the
/// next start with its folder. Removed unless it was moved out.
class StagedFile {
public:
    /// In a staging folder of its own beside `target`, noted in `records`.
    static Result<StagedFile> create_beside(const fs::path& target, const StagingRecords& records);
    /// In `folder`, which outlives it, bound for `target` in the folder's parent.
    static Result<StagedFile> create_in(const StagingFolder& folder, const fs::path& target);

    StagedFile(StagedFile&& other) noexcept
        : own_(std::move(other.own_)),
          folder_(other.folder_),
          name_(std::exchange(other.name_, {})),
          target_(std::move(other.target_)),
          file_(std::move(other.file_)) {}
    StagedFile& operator=(StagedFile&&) = delete;
    ~StagedFile();

    const UniqueFd& file() const { return file_; }
    /// Where it is now, to be opened again.
    fs::path path() const;

    /// Flushes the file to the disk and gives it the target's name, which must still be free.
    Status commit_new();
    /// Gives it the name `to`, which must be free, as a system call: 0, or -1 with `errno` (EEXIST when taken).
    int move_to(const fs::path& to);
    /// The same for the name `to` in the folder held at `folder`.
    int move_to(const UniqueFd& folder, const std::string& to);

private:
    StagedFile(std::unique_ptr<StagingFolder> own, const StagingFolder& folder, std::string name, fs::path target,
               UniqueFd file)
        : own_(std::move(own)),
          folder_(&folder),
          name_(std::move(name)),
          target_(std::move(target)),
          file_(std::move(file)) {}

    std::unique_ptr<StagingFolder> own_;
    const StagingFolder* folder_;
    std::string name_;  ///< Empty once moved out.
    fs::path target_;
    UniqueFd file_;
};

/// The folder that a note's text names, as its parent's path and its name, when the note reads and names a folder of
/// one step with our prefix under an absolute parent, with a proof; the reason otherwise. What a sweep reads first.
Result<std::pair<fs::path, std::string>> noted_folder(std::string_view note);

/// The body of the program that `sweep_apart` runs, with its arguments: sweeps and says what it did.
int sweep_in_child(int count, char** arguments);

/// Opens a folder that `name` names in the folder held at `parent`, not through a link.
Result<UniqueFd> open_folder_at(int parent, const char* name);

/// Whether the path still leads to the folder held.
bool still_there(const UniqueFd& held, const fs::path& path);

}  // namespace tavik
