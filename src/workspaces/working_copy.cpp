/*
 * Builds git argument lists, runs them through WorkingCopy::git on one working copy, and parses
 * the text that comes back into records. Paths from callers first pass InsideRoot and the local
 * path rules, and come out either as a target for direct file access or as a root-relative
 * pathspec for git. Revision names pass resolve_revision, so later commands receive a commit id
 * and not the caller's text. Nothing is cached between calls: each method asks git or the disk
 * again.
 */
#include "workspaces/working_copy.h"

#include <sys/stat.h>

#include "base/git_ref_name.h"
#include "base/text.h"
#include "workspaces/inside_paths.h"

namespace tavik::workspaces {
namespace {

constexpr size_t largest_file = 8 << 20;
constexpr uint32_t default_log_length = 50;
constexpr uint32_t longest_log = 1000;
constexpr mode_t new_file_mode = 0644;
// The UTF-8 bytes of U+FFFD, the character that decoders put in place of bytes they can't read.
constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// With -z git ends each field with NUL, so "a\0b\0" splits into "a", "b" and an empty tail, which
// is dropped. The views point into the text, which must outlive them.
std::vector<std::string_view> nul_fields(std::string_view text) {
    // The length is explicit because a plain "\0" literal would convert to an empty separator.
    auto fields = split(text, std::string_view("\0", 1));
    if (!fields.empty() && fields.back().empty()) fields.pop_back();
    return fields;
}

// "## main...origin/main [ahead 1]" gives "main", and so does "## No commits yet on main". Cutting
// at "..." and at a space can't shorten a real name, since git allows neither in a ref. A detached
// head reads "## HEAD (no branch)" and gives "HEAD".
std::string branch_of_status_line(std::string_view line) {
    auto rest = strip_prefix(line, "## ").value_or(line);
    for (const auto lead : {"No commits yet on ", "Initial commit on "}) {
        if (const auto name = strip_prefix(rest, lead)) rest = *name;
    }
    rest = rest.substr(0, rest.find("..."));
    return std::string(rest.substr(0, rest.find(' ')));
}

struct LineCounts {
    int32_t additions = 0;
    int32_t deletions = 0;
};

/// `git diff --numstat -z --no-renames`: binary files count nothing.
std::map<std::string, LineCounts, std::less<>> numstat_of(std::string_view text) {
    // The keys are owned strings, because callers pass a temporary as the text. std::less<> lets
    // changed() look up a string_view without building a string.
    std::map<std::string, LineCounts, std::less<>> counts;
    for (const auto entry : nul_fields(text)) {
        const auto fields = split(entry, "\t");
        if (fields.size() != 3) continue;
        // Git prints "-" in both columns for a binary file; that doesn't parse as a number and
        // becomes 0.
        counts[std::string(fields[2])] = {parse_number<int32_t>(fields[0]).value_or(0),
                                          parse_number<int32_t>(fields[1]).value_or(0)};
    }
    return counts;
}

ChangedFile changed(std::string_view path, char status, const std::map<std::string, LineCounts, std::less<>>& counts) {
    ChangedFile file{.path = std::string(path), .status = std::string(1, status)};
    if (const auto found = counts.find(path); found != counts.end()) {
        file.additions = found->second.additions;
        file.deletions = found->second.deletions;
    }
    return file;
}

// A NUL or a replacement character is enough, so a text that itself contains U+FFFD also counts as
// binary.
bool looks_binary(std::string_view text) {
    return contains(text, '\0') || contains(text, replacement_character);
}

// A missing file reads as empty, which lets file_pair show a deleted file with an empty new side.
// A caller that must tell missing from empty has to check first, as WorkingCopy::read_file does.
Result<std::string> read_working_file(const fs::path& path) {
    if (!path_exists(path)) return std::string();
    if (!is_file(path)) return invalid_input("不是普通文件: {}", path);
    return TRY_OR(read_file(path, largest_file), invalid_input("读取 {} 失败: {}", path, error.text));
}

Status check_branch_name(const std::string& name) {
    if (is_valid_git_ref_name(name)) return {};
    return invalid_input("分支名不合法: {}", debug_quoted(name));
}

Status check_message(std::string_view message) {
    if (is_blank(message)) return invalid_input("提交信息不能为空");
    return {};
}

struct RemoteAddress {
    std::optional<std::string> host;
    std::optional<std::string> owner;
};

/// "scheme://user@host:port/owner/name" or "user@host:owner/name"; a local path has neither.
RemoteAddress address_of(std::string_view url) {
    std::string_view host;
    std::string_view path;
    if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
        const auto rest = url.substr(scheme + 3);
        // Without a slash find returns npos; the min turns that into the end of the text, so the
        // path is empty and there is no owner.
        const auto slash = std::min(rest.find('/'), rest.size());
        host = rest.substr(0, slash);
        path = rest.substr(slash);
        // The user part goes before the port: in "me:pw@host:22" a cut at the first colon would
        // leave "me". Here "me:pw@host:22" becomes "host:22", then "host".
        host = host.substr(host.rfind('@') == std::string_view::npos ? 0 : host.rfind('@') + 1);
        host = host.substr(0, host.find(':'));
    } else if (const auto colon = url.find(':');
               colon != std::string_view::npos && !contains(url.substr(0, colon), '/')) {
        // A colon marks a host only when no slash comes before it, so "./a:b" stays a local path.
        host = url.substr(0, colon);
        host = host.substr(host.rfind('@') == std::string_view::npos ? 0 : host.rfind('@') + 1);
        path = url.substr(colon + 1);
    }
    const auto owner = split_once(strip_start(path, "/"), "/");
    return {non_blank(host), owner ? non_blank(owner->first) : std::nullopt};
}

}  // namespace

// A missing mode means unstaged. Names are compared exactly, so another spelling or an empty
// string is an error.
Result<DiffMode> diff_mode_of(const std::optional<std::string>& mode) {
    const auto name = mode.value_or("unstaged");
    if (name == "unstaged") return DiffMode::Unstaged;
    if (name == "staged") return DiffMode::Staged;
    if (name == "head") return DiffMode::Head;
    return invalid_input("未知 mode: {}", name);
}

std::string displayable_url(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    const auto authority_start = scheme + 3;
    const auto authority_end = std::min(url.find('/', authority_start), url.size());
    // The search ends at the first slash after the scheme, so an '@' in the path doesn't count.
    // The last '@' is taken, so one inside a password doesn't leave part of it behind.
    const auto at = url.substr(0, authority_end).rfind('@');
    if (at == std::string_view::npos || at < authority_start) return std::string(url);
    return fmt::format("{}{}", url.substr(0, authority_start), url.substr(at + 1));
}

Result<std::string> WorkingCopy::git(git::GitArgs args, const git::GitEnv& env) const {
    // These are options of git itself and must stand before the subcommand, hence the insert at
    // the front. With core.quotepath off, names beyond ASCII come back as written and not as octal
    // escapes.
    args.insert(args.begin(), {"--literal-pathspecs", "-c", "core.quotepath=off"});
    return git::run_git_checked(site(), args, env);
}

// The "## " header that --branch adds gives the branch and is kept out of porcelain_lines;
// otherwise clean could never be true.
Result<WorkspaceStatusInfo> WorkingCopy::status() const {
    const auto output = TRY(git({"status", "--porcelain=v1", "--branch"}));
    WorkspaceStatusInfo info;
    for (const auto line : split_lines(output)) {
        if (line.starts_with("## ")) {
            info.branch = branch_of_status_line(line);
        } else if (!line.empty()) {
            info.porcelain_lines.emplace_back(line);
        }
    }
    info.clean = info.porcelain_lines.empty();
    return info;
}

// Unstaged adds no argument and compares the working tree with the index, Staged the index with
// HEAD, and Head the working tree with HEAD, which fails before the first commit. No paths means
// the whole working copy.
Result<std::string> WorkingCopy::diff(DiffMode mode, bool stat_only, const std::vector<std::string>& paths) const {
    const auto checked = TRY_OR(pathspecs(paths), invalid_input("paths 含非法项: {}", error.text));
    // External diff programs and text converters set up in the configuration are turned off, so
    // the output is git's own plain diff.
    git::GitArgs args{"diff", "--no-color", "--no-ext-diff", "--no-textconv"};
    if (mode == DiffMode::Staged) args.push_back("--cached");
    if (mode == DiffMode::Head) args.push_back("HEAD");
    if (stat_only) args.push_back("--stat");
    // Everything after "--" is a path, even if a branch has the same name.
    args.push_back("--");
    args.insert(args.end(), checked.begin(), checked.end());
    return git(std::move(args));
}

Result<std::vector<WorkspaceLogEntry>> WorkingCopy::log(uint32_t limit) const {
    std::vector<WorkspaceLogEntry> entries;
    // Before the first commit git log would fail; this probe makes the result an empty list
    // instead.
    if (!git({"rev-parse", "--verify", "--quiet", "HEAD"})) return entries;
    // 0 becomes 50, 7 stays 7 and 5000 becomes 1000.
    const auto count = std::clamp(limit == 0 ? default_log_length : limit, 1U, longest_log);
    const auto output = TRY(git({"log", "-z", "-n", std::to_string(count), "--format=%H%x1f%an%x1f%at%x1f%s"}));
    for (const auto record : nul_fields(output)) {
        const auto fields = split(trim_start(record), "\x1f");
        if (fields.size() != 4) continue;
        entries.push_back({std::string(fields[0]), std::string(fields[1]), parse_number<int64_t>(fields[2]).value_or(0),
                           std::string(fields[3])});
    }
    return entries;
}

// Both diffs are keyed by path and joined to the status entries, so all three runs need the same
// raw path form, which -z gives. Without --no-renames a rename would add its old path as a
// separate field, which the loop would take for an entry.
Result<WorkspaceChangedFiles> WorkingCopy::changed_files() const {
    const auto entries = TRY(git({"status", "--porcelain=v1", "-z", "--no-renames", "--untracked-files=all"}));
    const auto unstaged_counts = numstat_of(TRY(git({"diff", "--numstat", "-z", "--no-renames"})));
    const auto staged_counts = numstat_of(TRY(git({"diff", "--cached", "--numstat", "-z", "--no-renames"})));

    WorkspaceChangedFiles files;
    for (const auto entry : nul_fields(entries)) {
        // An entry is two status letters, a space and a path of at least one character.
        if (entry.size() < 4) continue;
        const char index = entry[0];
        const char tree = entry[1];
        const auto path = entry.substr(3);
        if (index == '?') {
            files.untracked.push_back({.path = std::string(path), .status = "?"});
            continue;
        }
        // The first letter is the index's state and the second the working tree's. "MM a.txt" goes
        // into both lists, each time with the counts of its own diff.
        if (index != ' ') files.staged.push_back(changed(path, index, staged_counts));
        if (tree != ' ') files.unstaged.push_back(changed(path, tree, unstaged_counts));
    }
    // A file in both lists adds both of its counts to the totals; untracked files add nothing.
    for (const auto* list : {&files.staged, &files.unstaged}) {
        for (const auto& file : *list) {
            files.total_additions += file.additions;
            files.total_deletions += file.deletions;
        }
    }
    return files;
}

// The path must first resolve inside the root, and the resolved place must then pass the
// protection rules. The caller's spelling goes along to the guard.
Result<fs::path> WorkingCopy::checked_target(const InsideRoot& inside, std::string_view given) const {
    return TRY(local_paths_->guard_resolved(TRY(inside.target(given)), given)).path();
}

Result<fs::path> WorkingCopy::file_target(std::string_view given) const {
    return checked_target(TRY(InsideRoot::resolve(root_)), given);
}

// Keeps the order given and fails on the first bad path. An empty list stays empty, which diff and
// stage take as everything, so a caller that must not mean that has to refuse it, as commit_groups
// does.
Result<std::vector<std::string>> WorkingCopy::pathspecs(const std::vector<std::string>& given) const {
    const auto inside = TRY(InsideRoot::resolve(root_));
    std::vector<std::string> specs;
    specs.reserve(given.size());
    for (const auto& path : given) specs.push_back(inside.relative(TRY(checked_target(inside, path))));
    return specs;
}

Result<WorkspaceFilePair> WorkingCopy::file_pair(std::string_view path, const std::optional<std::string>& base) const {
    const auto inside = TRY_OR(InsideRoot::resolve(root_), invalid_input("path 非法: {}", error.text));
    const auto target = TRY_OR(checked_target(inside, path), invalid_input("path 非法: {}", error.text));
    const auto relative = inside.relative(target);
    WorkspaceFilePair pair;
    const auto head = git({"rev-parse", "--verify", "--quiet", "HEAD"});
    // With no base and no commit yet the old side stays empty. A base that was given is resolved
    // in either case, so an unknown one is an error.
    if (base || head) {
        const auto revision = TRY(resolve_revision(base.value_or("HEAD")));
        // A path that the revision doesn't have makes cat-file fail, and the empty text then shows
        // the file as new.
        pair.old = git({"cat-file", "blob", revision + ":" + relative}).value_or("");
    }
    pair.new_ = TRY(read_working_file(target));
    if (looks_binary(pair.old) || looks_binary(pair.new_) || !is_utf8(pair.new_)) {
        // A fresh record is returned, so neither side's content goes out with the binary flag.
        return WorkspaceFilePair{.binary = true};
    }
    return pair;
}

Result<std::string> WorkingCopy::read_file(std::string_view path) const {
    const auto target = TRY_OR(file_target(path), invalid_input("path 非法: {}", error.text));
    // Needed before the read, which would return a missing file as empty text.
    if (!path_exists(target)) return not_found("文件不存在: {}", path);
    auto text = TRY(read_working_file(target));
    if (!is_utf8(text) || contains(text, '\0')) return invalid_input("{} 不是文本文件", path);
    return text;
}

Status WorkingCopy::write_file(std::string_view path, std::string_view content) const {
    // The path is checked before the missing parent folders are created, so a refused path leaves
    // nothing on disk.
    const auto target = TRY(file_target(path));
    if (is_folder(target)) return invalid_input("目标是目录: {}", path);
    TRY(create_folders(target.parent_path()));
    struct stat existing {};
    // An existing file keeps its permissions: 0100755 & 07777 is 0755, so a script stays
    // executable. The mask removes the file type bits. If stat fails, the mode is 0644.
    const auto mode = ::stat(target.c_str(), &existing) == 0 ? existing.st_mode & 07777 : new_file_mode;
    return write_file_atomically(target, content, mode);
}

Status WorkingCopy::stage(const std::vector<std::string>& paths) const {
    // With -A deletions are staged as well as edits and new files.
    git::GitArgs args{"add", "-A", "--"};
    const auto checked = TRY(pathspecs(paths));
    args.insert(args.end(), checked.begin(), checked.end());
    TRY(git(std::move(args)));
    return {};
}

Result<CommittedCommit> WorkingCopy::commit(std::string_view message, bool amend) const {
    TRY(check_message(message));
    // The message is joined to its option in one argument, so one that begins with '-' can't be
    // taken for another option.
    git::GitArgs args{"commit", "--quiet", fmt::format("--message={}", message)};
    if (amend) args.push_back("--amend");
    TRY(git(std::move(args)));
    // Without --root the first commit has nothing to be compared with and would list no files.
    const auto files = TRY(git({"diff-tree", "--no-commit-id", "--name-only", "-r", "--root", "-z", "HEAD"}));
    const auto head = TRY(git({"rev-parse", "HEAD"}));
    return CommittedCommit{.sha = std::string(trim(head)),
                           .message = std::string(message),
                           .file_count = static_cast<uint32_t>(nul_fields(files).size())};
}

// Makes one commit for each group, in order. Each group is checked before git changes anything, so
// a bad third group doesn't leave the first two committed.
Result<CommitGroupsResult> WorkingCopy::commit_groups(const std::vector<CommitGroupInput>& groups) const {
    if (groups.empty()) return invalid_input("没有要提交的分组");
    std::vector<std::vector<std::string>> paths;
    for (const auto& group : groups) {
        if (group.files.empty()) return invalid_input("分组「{}」没有文件", first_chars(group.message, 60));
        TRY(check_message(group.message));
        paths.push_back(TRY(pathspecs(group.files)));
    }

    CommitGroupsResult result;
    for (size_t i = 0; i < groups.size(); ++i) {
        git::GitArgs add{"add", "-A", "--"};
        add.insert(add.end(), paths[i].begin(), paths[i].end());
        // With --only the commit takes just these paths and leaves whatever else is staged in the
        // index. The add must come first, because commit doesn't accept paths that git doesn't
        // know yet.
        git::GitArgs commit{"commit", "--quiet", "--only", fmt::format("--message={}", groups[i].message), "--"};
        commit.insert(commit.end(), paths[i].begin(), paths[i].end());
        auto done = git(std::move(add)).and_then([&](auto&&) { return git(std::move(commit)); });
        if (done) done = git({"rev-parse", "HEAD"});
        if (!done) {
            // If nothing was committed the call fails. Later failures return the commits already
            // made: when the second of three groups fails, i is 1, committed holds one entry, and
            // the error names group 2.
            if (result.committed.empty()) return fail(done.error());
            result.error = fmt::format("第 {} 组提交失败，其后的分组未提交: {}", i + 1, done.error().text);
            break;
        }
        result.committed.push_back(
            {std::string(trim(*done)), groups[i].message, static_cast<uint32_t>(groups[i].files.size())});
    }
    return result;
}

// The format writes the separator byte as %1f here, while git log needs %x1f. The HEAD field is
// "*" for the checked-out branch and a space for the others.
Result<std::vector<BranchInfo>> WorkingCopy::branches() const {
    const auto output = TRY(
        git({"for-each-ref", "--format=%(refname:short)%1f%(HEAD)%1f%(upstream:short)%1f%(objectname)", "refs/heads"}));
    std::vector<BranchInfo> branches;
    for (const auto line : split_lines(output)) {
        const auto fields = split(line, "\x1f");
        if (fields.size() != 4) continue;
        branches.push_back({std::string(fields[0]), fields[1] == "*", non_blank(fields[2]), std::string(fields[3])});
    }
    return branches;
}

Status WorkingCopy::create_branch(const std::string& name, const std::optional<std::string>& from,
                                  bool checkout) const {
    TRY(check_branch_name(name));
    // A blank start means HEAD, which doesn't resolve before the first commit. As git gets a
    // commit id and not a remote branch's name, it sets up no upstream.
    const auto start = TRY(resolve_revision(non_blank(from).value_or("HEAD")));
    TRY(git(checkout ? git::GitArgs{"switch", "--quiet", "-c", name, start} : git::GitArgs{"branch", name, start}));
    return {};
}

Status WorkingCopy::delete_branch(const std::string& name, bool force) const {
    TRY(check_branch_name(name));
    // With -d git refuses a branch that isn't merged; -D deletes it anyway.
    TRY(git({"branch", force ? "-D" : "-d", name}));
    return {};
}

Result<std::vector<WorkspaceRemoteInfo>> WorkingCopy::remotes() const {
    std::vector<WorkspaceRemoteInfo> remotes;
    const auto names = TRY(git({"remote"}));
    for (const auto name : split_lines(names)) {
        if (name.empty()) continue;
        const auto url = std::string(trim(TRY(git({"remote", "get-url", std::string(name)}))));
        auto address = address_of(url);
        // Host and owner come from the full URL, but only the displayable form goes into the
        // record.
        remotes.push_back({std::string(name), displayable_url(url), std::move(address.host), std::move(address.owner)});
    }
    return remotes;
}

Result<std::optional<std::string>> WorkingCopy::current_branch() const {
    // Git prints nothing for a detached head. A branch without commits still has its name printed.
    return non_blank(trim(TRY(git({"branch", "--show-current"}))));
}

Result<std::string> WorkingCopy::resolve_revision(std::string_view revision) const {
    const auto given = trim(revision);
    // A colon is refused because "rev:path" names a file's content and not a commit.
    if (given.empty() || given.starts_with('-') || contains(given, ':')) {
        return invalid_input("版本名不合法: {}", debug_quoted(revision));
    }
    // The doubled braces are fmt's escape: "v1" becomes "v1^{commit}", which follows an annotated
    // tag to its commit and fails for a tree or a blob.
    const auto sha = git({"rev-parse", "--verify", "--quiet", "--end-of-options", fmt::format("{}^{{commit}}", given)});
    if (!sha) return not_found("找不到版本 {}", given);
    return std::string(trim(*sha));
}

}  // namespace tavik::workspaces
