#pragma once

#include "gate/local_paths.h"
#include "git/runner.h"
#include "workspaces/inside_paths.h"
#include "workspaces/records.h"

// The git work on one registered working copy that needs no credential.
namespace tavik::workspaces {

struct BranchInfo {
    std::string name;
    bool current = false;
    std::optional<std::string> upstream;
    std::string tip;
};
TAVIK_RECORD(BranchInfo, name, current, upstream, tip)

enum class DiffMode { Unstaged, Staged, Head };

class WorkingCopy {
public:
    /// Files that are read or written also pass the rules of `local_paths`: a working copy may hold the user's home.
    WorkingCopy(fs::path root, const gate::LocalPaths& local_paths, std::stop_token stop)
        : root_(std::move(root)), local_paths_(&local_paths), stop_(std::move(stop)) {}

    const fs::path& root() const { return root_; }
    git::GitSite site() const { return {root_.string(), stop_}; }

    /// Pathspecs are read literally: a name never turns into a pattern or magic.
    Result<std::string> git(git::GitArgs args, const git::GitEnv& env = {}) const;

    Result<WorkspaceStatusInfo> status() const;
    Result<std::string> diff(DiffMode mode, bool stat_only, const std::vector<std::string>& paths) const;
    Result<std::vector<WorkspaceLogEntry>> log(uint32_t limit) const;
    Result<WorkspaceChangedFiles> changed_files() const;
    Result<WorkspaceFilePair> file_pair(std::string_view path, const std::optional<std::string>& base) const;
    /// A text file of the working tree.
    Result<std::string> read_file(std::string_view path) const;
    Status write_file(std::string_view path, std::string_view content) const;

    /// Everything when `paths` is empty.
    Status stage(const std::vector<std::string>& paths) const;
    Result<CommittedCommit> commit(std::string_view message, bool amend) const;
    Result<CommitGroupsResult> commit_groups(const std::vector<CommitGroupInput>& groups) const;

    Result<std::vector<BranchInfo>> branches() const;
    Status create_branch(const std::string& name, const std::optional<std::string>& from, bool checkout) const;
    Status delete_branch(const std::string& name, bool force) const;
    Result<std::vector<WorkspaceRemoteInfo>> remotes() const;

    /// The branch that HEAD names, or nothing when detached.
    Result<std::optional<std::string>> current_branch() const;
    /// The object that a revision names, which must not read as an option.
    Result<std::string> resolve_revision(std::string_view revision) const;

private:
    /// `inside`'s target for the path, unless it is a protected place.
    Result<fs::path> checked_target(const InsideRoot& inside, std::string_view given) const;
    Result<fs::path> file_target(std::string_view given) const;
    /// Relative to the root, as git takes them.
    Result<std::vector<std::string>> pathspecs(const std::vector<std::string>& given) const;

    fs::path root_;
    const gate::LocalPaths* local_paths_;
    std::stop_token stop_;
};

Result<DiffMode> diff_mode_of(const std::optional<std::string>& mode);

/// The URL as it may be shown: a password written into it is dropped.
std::string displayable_url(std::string_view url);

}  // namespace tavik::workspaces
