/*
 * Plain data carriers with no behaviour of their own: inputs are filled from a request, results
 * are filled by the code that does the git work. After each struct, TAVIK_RECORD names the members
 * that take part in its conversion. Element records such as ChangedFile or PushTarget stand before
 * the records that hold them in vectors. Nothing here checks a value or keeps two members in step,
 * so that is up to the code that fills them.
 */
#pragma once

#include "base/record.h"

// What the workspace commands read and write. Times are Unix seconds.
namespace tavik::workspaces {

/// One registered working copy.
struct WorkspaceInfo {
    std::string id;
    std::string name;
    std::string path;
    std::optional<std::string> default_credential_id;
    std::optional<std::string> default_credential_name;
    std::optional<std::string> remarks;
    int64_t created_at = 0;
    int64_t updated_at = 0;
    // Optional, unlike the two times above, so that absence can be told from the Unix time 0.
    std::optional<int64_t> last_used_at;
};
// The members are listed by hand, so one that is added to the struct has to be added here too.
TAVIK_RECORD(WorkspaceInfo, id, name, path, default_credential_id, default_credential_name, remarks, created_at,
             updated_at, last_used_at)

struct WorkspaceRegisterInput {
    std::string name;
    std::string path;
    std::optional<std::string> default_credential_name;
    std::optional<std::string> remarks;
};
TAVIK_RECORD(WorkspaceRegisterInput, name, path, default_credential_name, remarks)

struct WorkspaceLogInput {
    std::string workspace_id;
    // Absent and 0 are different values here, and the unsigned type leaves no room for a negative
    // count.
    std::optional<uint32_t> limit;
};
TAVIK_RECORD(WorkspaceLogInput, workspace_id, limit)

struct WorkspaceChangedFilesInput {
    std::string workspace_id;
};
TAVIK_RECORD(WorkspaceChangedFilesInput, workspace_id)

struct WorkspaceDiffInput {
    std::string workspace_id;
    std::optional<std::string> mode;
    bool stat_only = false;
    // Three states are possible: no list, an empty list, and a list with entries. Code that reads
    // it has to decide about the first two separately.
    std::optional<std::vector<std::string>> paths;
};
// stat_only is a plain bool and can't hold absence as mode and paths can; the `defaulted` mark
// goes with its false initializer.
TAVIK_RECORD(WorkspaceDiffInput, workspace_id, mode, (stat_only, defaulted), paths)

struct WorkspaceFilePairInput {
    std::string workspace_id;
    std::string path;
    std::optional<std::string> base;
};
TAVIK_RECORD(WorkspaceFilePairInput, workspace_id, path, base)

struct WorkspaceWriteFileInput {
    std::string workspace_id;
    std::string path;
    std::string content;
};
TAVIK_RECORD(WorkspaceWriteFileInput, workspace_id, path, content)

struct PushTarget {
    std::string remote;
    // Set per target, so one push can use a different credential for each remote.
    std::optional<std::string> credential_name;
    bool force = false;
};
TAVIK_RECORD(PushTarget, remote, credential_name, (force, defaulted))

struct WorkspacePushInput {
    std::string workspace_id;
    std::optional<std::string> branch;
    std::vector<PushTarget> targets;
};
TAVIK_RECORD(WorkspacePushInput, workspace_id, branch, targets)

struct CommitGroupInput {
    std::vector<std::string> files;
    std::string message;
};
TAVIK_RECORD(CommitGroupInput, files, message)

struct WorkspaceCommitGroupsInput {
    std::string workspace_id;
    std::vector<CommitGroupInput> groups;
};
TAVIK_RECORD(WorkspaceCommitGroupsInput, workspace_id, groups)

struct WorkspaceStatusInfo {
    std::string branch;
    std::vector<std::string> porcelain_lines;
    // A fresh value has no lines and is clean, so the two members agree. Code that fills the lines
    // must set this flag itself.
    bool clean = true;
};
TAVIK_RECORD(WorkspaceStatusInfo, branch, porcelain_lines, clean)

struct WorkspaceLogEntry {
    std::string hash;
    std::string author;
    int64_t time = 0;
    std::string subject;
};
TAVIK_RECORD(WorkspaceLogEntry, hash, author, time, subject)

struct ChangedFile {
    std::string path;
    /// git's status letter: M, A, D, R, T, U, or "?" for an untracked file.
    std::string status;
    int32_t additions = 0;
    int32_t deletions = 0;
};
TAVIK_RECORD(ChangedFile, path, status, additions, deletions)

struct WorkspaceChangedFiles {
    std::vector<ChangedFile> unstaged;
    std::vector<ChangedFile> staged;
    std::vector<ChangedFile> untracked;
    // Wider than the per-file counts, so that a sum doesn't overflow: two files with 2,000,000,000
    // added lines each give 4,000,000,000, which is more than an int32_t holds.
    int64_t total_additions = 0;
    int64_t total_deletions = 0;
};
TAVIK_RECORD(WorkspaceChangedFiles, unstaged, staged, untracked, total_additions, total_deletions)

/// Both texts are empty for a binary file.
struct WorkspaceFilePair {
    std::string old;
    std::string new_;
    // Tells a binary file from a pair of texts that really are empty.
    bool binary = false;
};
// `new` is a C++ keyword, so the member carries an underscore and the record maps it to the key
// "new".
TAVIK_RECORD(WorkspaceFilePair, old, (new_, key("new")), binary)

struct CommittedCommit {
    std::string sha;
    std::string message;
    uint32_t file_count = 0;
};
TAVIK_RECORD(CommittedCommit, sha, message, file_count)

/// A group that fails stops the rest; what was committed before it stays.
struct CommitGroupsResult {
    std::vector<CommittedCommit> committed;
    // Can be set while `committed` has entries: if the third group fails, two commits are listed
    // next to the error.
    std::optional<std::string> error;
};
TAVIK_RECORD(CommitGroupsResult, committed, error)

struct PushTargetResult {
    std::string remote;
    std::optional<std::string> credential_name;
    bool ok = false;
    std::string message;
};
TAVIK_RECORD(PushTargetResult, remote, credential_name, ok, message)

struct WorkspacePushResult {
    std::vector<PushTargetResult> results;
    // Starts as false, like `ok` in each target's result, so a result that was never filled in
    // doesn't read as a success.
    bool all_ok = false;
};
TAVIK_RECORD(WorkspacePushResult, results, all_ok)

/// The URL without any password that was written into it.
struct WorkspaceRemoteInfo {
    std::string name;
    std::string url;
    std::optional<std::string> host;
    std::optional<std::string> owner;
};
TAVIK_RECORD(WorkspaceRemoteInfo, name, url, host, owner)

/// A working copy found below a scanned folder.
struct ScannedRepository {
    std::string path;
    std::string name;
    /// The workspace that already holds this path.
    std::optional<std::string> workspace_id;
};
TAVIK_RECORD(ScannedRepository, path, name, workspace_id)

}  // namespace tavik::workspaces
