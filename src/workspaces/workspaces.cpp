/*
 * Registers, finds and opens git working copies, and pushes them to their remotes. Folders named
 * by callers pass through existing_folder, which resolves links and applies the path rules, so
 * stored and scanned paths can be compared as plain strings. Opening loads a row, checks its
 * folder, records the use and hands back the row with a WorkingCopy. A push opens the workspace
 * once and then handles its targets in order, each with its own credential and result.
 */
#include "workspaces/workspaces.h"

#include <deque>

#include "base/masking.h"
#include "base/random.h"
#include "base/text.h"

namespace tavik::workspaces {
namespace {

constexpr std::string_view push_capability = "workspace_push";
// The root has depth 0. A folder at depth 6 is still tested for a repository, but its subfolders
// aren't listed.
constexpr size_t deepest_scan = 6;
// Counts for each root by itself, since repositories_below starts a new list on each call.
constexpr size_t most_found = 500;

// Any kind of entry counts, because linked worktrees and submodules have a .git file and not a
// folder. A failed check reads as no repository.
bool has_git_folder(const fs::path& folder) {
    std::error_code error;
    return fs::exists(folder / ".git", error);
}

// Applied to subfolders only, so a root with such a name is still scanned when the caller gives
// it.
bool skipped_in_scan(const fs::path& folder) {
    const auto name = folder.filename().native();
    return name.starts_with('.') || is_one_of(name, {"node_modules", "target", "build", "dist", "vendor"});
}

/// Breadth first, not following links, and not into a repository once found.
std::vector<fs::path> repositories_below(const fs::path& root, std::stop_token stop) {
    std::vector<fs::path> found;
    std::deque<std::pair<fs::path, size_t>> queue{{root, 0}};
    // A requested stop ends the loop with what was found so far; scan_roots then discards it.
    while (!queue.empty() && found.size() < most_found && !stop.stop_requested()) {
        auto [folder, depth] = std::move(queue.front());
        queue.pop_front();
        if (has_git_folder(folder)) {
            found.push_back(folder);
            continue;
        }
        if (depth >= deepest_scan) continue;
        std::error_code error;
        // With error codes in place of exceptions, a folder that can't be read only ends its own
        // listing, and the rest of the queue goes on.
        for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
            // is_directory follows links, so the separate link test is what keeps the scan from
            // leaving the root or going round in a cycle.
            if (entry->is_directory(error) && !entry->is_symlink(error) && !skipped_in_scan(entry->path())) {
                queue.emplace_back(entry->path(), depth + 1);
            }
        }
    }
    // Directory order is unspecified; sorting makes the result repeatable.
    std::ranges::sort(found);
    return found;
}

// The rules are applied twice, to the path as given and to its canonical form, because a link may
// lead to a protected place. The folder must exist.
Result<fs::path> existing_folder(const gate::LocalPaths& local_paths, std::string_view given) {
    TRY(gate::require_absolute_path(given));
    const auto path = TRY(local_paths.resolve_unprotected(given));
    std::error_code error;
    auto real = fs::canonical(path.path(), error);
    if (error || !is_folder(real)) return not_found("目录不存在: {}", given);
    return TRY(local_paths.guard(real, given)).path();
}

}  // namespace

Result<WorkspaceInfo> Workspaces::info_of(WorkspaceRow row) const {
    WorkspaceInfo info{.id = std::move(row.id),
                       .name = std::move(row.name),
                       .path = std::move(row.path),
                       .default_credential_id = std::move(row.default_credential_id),
                       .remarks = std::move(row.remarks),
                       .created_at = row.created_at,
                       .updated_at = row.updated_at,
                       .last_used_at = row.last_used_at};
    if (info.default_credential_id) {
        // A credential that is gone or can't be read leaves the name empty, and the list still loads.
        const auto credential = vault::CredentialRows(needs_.db).by_id(*info.default_credential_id);
        // The first test is whether the read worked, the second whether a credential was found.
        // The name is looked up on each call, so it isn't stored with the workspace.
        if (credential && *credential) info.default_credential_name = (*credential)->name;
    }
    return info;
}

Result<std::vector<WorkspaceInfo>> Workspaces::list() const {
    std::vector<WorkspaceInfo> infos;
    for (auto& row : TRY(load_workspaces(needs_.db))) infos.push_back(TRY(info_of(std::move(row))));
    return infos;
}

Result<WorkspaceInfo> Workspaces::register_workspace(const WorkspaceRegisterInput& input) const {
    const auto name = std::string(trim(input.name));
    if (name.empty()) return invalid_input("name 不能为空");
    // The canonical path makes the check for duplicates work: the same folder reached through a
    // link gives the same string.
    const auto path = TRY(existing_folder(needs_.local_paths, input.path));
    if (!has_git_folder(path)) return invalid_input("{} 不是 git 仓库（缺少 .git），可先初始化", path);
    if (const auto taken = TRY(workspace_at_path(needs_.db, path.string()))) {
        return invalid_input("该路径已登记为工作区「{}」", taken->name);
    }
    if (TRY(workspace_named(needs_.db, name))) return invalid_input("工作区名称「{}」已存在", name);

    std::optional<std::string> credential_id;
    if (const auto credential = non_blank(input.default_credential_name)) {
        // The row stores the credential's id, and an unknown name or a kind that can't push stops
        // the registration before anything is inserted.
        credential_id = TRY(resolve_push_credential_id(needs_.db, *credential));
    }
    const auto now = needs_.clock.unix_seconds();
    // last_used_at stays empty until the workspace is first opened.
    WorkspaceRow row{.id = new_uuid(),
                     .name = name,
                     .path = path.string(),
                     .default_credential_id = credential_id,
                     .remarks = non_blank(input.remarks),
                     .created_at = now,
                     .updated_at = now};
    TRY(insert_workspace_row(needs_.db, row));
    return info_of(std::move(row));
}

// The folder may not exist yet, so existing_folder can't be used until it is created. The rules
// are checked before that, and a folder that already has .git is refused. The new repository isn't
// registered here.
Result<std::string> Workspaces::init(std::string_view given) const {
    TRY(gate::require_absolute_path(given));
    const auto path = TRY(needs_.local_paths.resolve_unprotected(given)).path();
    if (has_git_folder(path)) return invalid_input("{} 已是 git 仓库", path);
    TRY(create_folders(path));
    const auto real = TRY(existing_folder(needs_.local_paths, path.string()));
    // The empty stop token means that this run can't be cancelled.
    TRY(git::run_git_local({real.string(), {}}, {"init", "--quiet"}));
    return real.string();
}

Result<bool> Workspaces::unregister(std::string_view id) const {
    return delete_workspace_row(needs_.db, id);
}

Result<std::vector<ScannedRepository>> Workspaces::scan_roots(const std::vector<std::string>& roots,
                                                              std::stop_token stop) const {
    if (roots.empty()) return invalid_input("roots 不能为空");
    std::vector<fs::path> folders;
    // All roots are checked before the first scan, so one bad root fails the call early.
    for (const auto& root : roots) folders.push_back(TRY(existing_folder(needs_.local_paths, root)));

    std::map<std::string, std::string> registered;
    for (const auto& row : TRY(load_workspaces(needs_.db))) registered.emplace(row.path, row.id);

    std::vector<ScannedRepository> found;
    std::set<fs::path> seen;
    for (const auto& folder : folders) {
        for (const auto& repository : repositories_below(folder, stop)) {
            // Roots may overlap: with "/a" and "/a/b" a repository at "/a/b/c" is found twice and
            // reported once.
            if (!seen.insert(repository).second) continue;
            const auto known = registered.find(repository.string());
            found.push_back({repository.string(), repository.filename().string(),
                             known == registered.end() ? std::nullopt : std::optional(known->second)});
        }
    }
    // A stopped scan is incomplete, so it is reported as cancelled and not as a short list.
    if (stop.stop_requested()) return cancelled();
    return found;
}

Status Workspaces::set_default_credential(std::string_view id,
                                          const std::optional<std::string>& credential_name) const {
    // The update itself succeeds even if no row matches, so an unknown id has to be caught here.
    TRY(workspace_by_id(needs_.db, id));
    std::optional<std::string> credential_id;
    // A blank or missing name leaves credential_id empty, which clears the default.
    if (const auto name = non_blank(credential_name)) credential_id = TRY(resolve_push_credential_id(needs_.db, *name));
    return set_workspace_default_credential(needs_.db, id, credential_id, needs_.clock.unix_seconds());
}

Result<OpenWorkspace> Workspaces::opened(WorkspaceRow row, std::stop_token stop) const {
    // Checked before the touch, so a workspace whose folder is gone doesn't count as used.
    if (!is_folder(row.path)) return not_found("工作区「{}」的目录已不存在: {}", row.name, row.path);
    TRY(touch_workspace(needs_.db, row.id, needs_.clock.unix_seconds()));
    // Copied first, because the braces below are evaluated from left to right and the row has been
    // moved from by the time the working copy is built.
    fs::path root = row.path;
    return OpenWorkspace{std::move(row), WorkingCopy(std::move(root), needs_.local_paths, std::move(stop))};
}

Result<OpenWorkspace> Workspaces::open(std::string_view id, std::stop_token stop) const {
    return opened(TRY(workspace_by_id(needs_.db, id)), std::move(stop));
}

Result<OpenWorkspace> Workspaces::open_named(std::string_view key, std::stop_token stop) const {
    return opened(TRY(workspace_by_id_or_name(needs_.db, key)), std::move(stop));
}

// A name given by the caller wins for any URL. The workspace's default applies to https remotes
// only, and if it can't be loaded the push goes on without a credential.
std::optional<std::string> Workspaces::credential_for(const WorkspaceRow& row, const std::optional<std::string>& given,
                                                      std::string_view url) const {
    if (auto name = non_blank(given)) return name;
    if (!row.default_credential_id || !url.starts_with("https://")) return std::nullopt;
    const auto credential = vault::CredentialRows(needs_.db).by_id(*row.default_credential_id);
    return credential && *credential ? std::optional((*credential)->name) : std::nullopt;
}

PushTargetResult Workspaces::push_target(const OpenWorkspace& workspace, const std::string& branch,
                                         const PushTarget& target) const {
    // The given name is set at once, so the result still shows it when the remote's URL can't be
    // read.
    PushTargetResult result{.remote = target.remote, .credential_name = non_blank(target.credential_name)};
    vault::RedactionBag secrets;
    // The lambda catches the early returns of TRY, so a failure at any step becomes this target's
    // message and the caller can go on to the next target.
    auto pushed = [&]() -> Result<std::string> {
        const auto url = TRY(git::remote_url(workspace.copy.site(), target.remote));
        result.credential_name = credential_for(workspace.row, target.credential_name, url);
        std::optional<vault::OpenCredential> credential;
        if (result.credential_name) {
            credential = TRY(needs_.access.load_credential_for_capability(push_capability, *result.credential_name));
        }
        const auto remote = TRY(Remote::open(workspace.copy, target.remote, needs_.proxy, secrets, credential));
        const git::PushTarget refs{.branch = branch};
        const auto done = TRY(remote.push(refs, target.force));
        return git::push_result_text(done.refs, refs.label());
    }();
    result.ok = pushed.has_value();
    // Success and error texts are both masked, so the bag is declared outside the lambda that
    // passes it to Remote::open.
    result.message = secrets.mask(pushed ? *pushed : pushed.error().text);
    return result;
}

Result<WorkspacePushResult> Workspaces::push_targets(const WorkspacePushInput& input, std::stop_token stop) const {
    if (input.targets.empty()) return invalid_input("没有选择推送目标");
    // Each name is checked before anything is pushed, so a bad last target doesn't leave the
    // earlier ones done.
    for (const auto& target : input.targets) TRY(check_remote_name(target.remote));
    const auto workspace = TRY(open(input.workspace_id, std::move(stop)));
    // Settled once, so all targets get the same branch.
    const auto branch = TRY(git::branch_to_push(workspace.copy.site(), non_blank(input.branch)));

    WorkspacePushResult outcome;
    // A failed target doesn't stop the others: if the second of three fails, there are three
    // results and all_ok is false.
    for (const auto& target : input.targets) outcome.results.push_back(push_target(workspace, branch, target));
    outcome.all_ok = std::ranges::all_of(outcome.results, &PushTargetResult::ok);
    return outcome;
}

}  // namespace tavik::workspaces
