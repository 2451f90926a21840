/*
 * Offers the local git operations on registered workspaces as tools for the gate. Each tool has a
 * builder that pairs its schema and flags with a handler; arguments are read into a small record,
 * the handler calls Workspaces or an opened copy, and the result is turned into text. Errors leave
 * a handler through TRY, so the success text is built only after the operation went through.
 * Handlers keep nothing between calls, and a handler that needs a copy opens it for that call. The
 * local tools are finally joined with the remote ones into one list.
 */
#include "base/masking.h"
#include "base/text.h"
#include "gate/schema.h"
#include "gate/summary/previews.h"
#include "workspaces/tools.h"

namespace tavik::workspaces {
namespace {

using gate::ExecContext;
using gate::property;
using gate::ToolOutput;

/// Long answers are cut, after masking, so that no half of a secret escapes the gate.
constexpr size_t longest_answer = 100000;

// Shared by the tools that need nothing but the workspace: unregister, status, branches and
// remotes. As in the records below, the field names equal the keys of the tools' input schemas, so
// a rename has to be made in both places.
struct WorkspaceArgs {
    std::string workspace;
};
TAVIK_RECORD(WorkspaceArgs, workspace)

struct ScanArgs {
    // Not optional, in step with the schema, which lists roots as required.
    std::vector<std::string> roots;
};
TAVIK_RECORD(ScanArgs, roots)

struct DiffArgs {
    std::string workspace;
    // Stays text here; diff_mode_of turns it into a mode, or into an error, and also decides what
    // a missing one means.
    std::optional<std::string> mode;
    std::optional<bool> stat_only;
    std::optional<std::vector<std::string>> paths;
};
TAVIK_RECORD(DiffArgs, workspace, mode, stat_only, paths)

struct LogArgs {
    std::string workspace;
    // The optional fields in these records are those that the schemas leave out of their required
    // lists; each handler picks the value for a missing one.
    std::optional<uint32_t> limit;
};
TAVIK_RECORD(LogArgs, workspace, limit)

struct StageArgs {
    std::string workspace;
    std::optional<std::vector<std::string>> paths;
};
TAVIK_RECORD(StageArgs, workspace, paths)

struct CommitArgs {
    std::string workspace;
    std::string message;
    // Missing means false, which makes a new commit.
    std::optional<bool> amend;
};
TAVIK_RECORD(CommitArgs, workspace, message, amend)

struct ReadFileArgs {
    std::string workspace;
    std::string path;
};
TAVIK_RECORD(ReadFileArgs, workspace, path)

struct BranchCreateArgs {
    std::string workspace;
    std::string name;
    // Handed to create_branch as it came, even when blank; only the answer's text replaces a blank
    // start with HEAD.
    std::optional<std::string> from;
    std::optional<bool> checkout;
};
TAVIK_RECORD(BranchCreateArgs, workspace, name, from, checkout)

struct BranchDeleteArgs {
    std::string workspace;
    std::string name;
    // Missing means false, so force has to be asked for explicitly.
    std::optional<bool> force;
};
TAVIK_RECORD(BranchDeleteArgs, workspace, name, force)

std::string shortened(const ExecContext& call, std::string_view text) {
    // Both the limit and the size reported below are counted on the masked text, which may differ
    // in length from the original.
    const auto masked = call.mask(text);
    if (masked.size() <= longest_answer) return masked;
    // A masked text of 120000 bytes is cut to its first 100000 with a note giving both numbers;
    // one of exactly 100000 is returned whole. The note comes on top of the limit, so a cut answer
    // is slightly longer than it.
    return fmt::format("{}\n…（已截断：共 {} 字节，只显示前 {} 字节）", first_bytes(masked, longest_answer),
                       masked.size(), longest_answer);
}

// Tools accept a name or an id, so this goes through open_named, while the page's commands open by
// id. Passing the call's stop token here spares each handler from doing so.
Result<OpenWorkspace> open(const Workspaces& workspaces, ExecContext& call, const std::string& workspace) {
    return workspaces.open_named(workspace, call.stop);
}

// Gives the path beside the name, so an answer shows which folder on disk was meant.
std::string title(const WorkspaceRow& row) {
    return fmt::format("工作区「{}」（{}）", row.name, row.path);
}

// The context is unused, but the parameter stays so that the handler has the same shape as the
// others given to gate::with_args. A missing default credential is shown as "(无)".
Result<ToolOutput> register_workspace(const Workspaces& workspaces, ExecContext&, const WorkspaceRegisterInput& args) {
    const auto info = TRY(workspaces.register_workspace(args));
    return ToolOutput{.text = fmt::format("✓ 已登记工作区「{}」\n  id: {}\n  路径: {}\n  默认凭据: {}", info.name,
                                          info.id, info.path, info.default_credential_name.value_or("(无)"))};
}

Result<ToolOutput> unregister_workspace(const Workspaces& workspaces, ExecContext&, const WorkspaceArgs& args) {
    // The row is fetched before the registration goes, for two reasons: unregister takes an id
    // while the caller may have given a name, and the answer below still needs the name and path.
    const auto row = TRY(workspace_by_id_or_name(workspaces.needs().db, args.workspace));
    TRY(workspaces.unregister(row.id));
    return ToolOutput{.text = fmt::format("✓ 已注销{}；磁盘上的工作副本未改动", title(row))};
}

// Takes neither context nor arguments, so its builder wraps it in a lambda instead of
// gate::with_args.
Result<ToolOutput> list_workspaces(const Workspaces& workspaces) {
    const auto infos = TRY(workspaces.list());
    // An empty list is a success, not an error, and the text points to the tool that registers a
    // first workspace.
    if (infos.empty()) return ToolOutput{.text = "尚未登记任何工作区（用 workspace_register 登记本地 git 仓库）"};
    std::vector<std::string> lines{fmt::format("共 {} 个工作区：", infos.size())};
    for (const auto& info : infos) {
        lines.push_back(fmt::format("- {} | id={} | {} | 默认凭据: {}", info.name, info.id, info.path,
                                    info.default_credential_name.value_or("(无)")));
    }
    return ToolOutput{.text = join(lines, "\n")};
}

Result<ToolOutput> scan_roots(const Workspaces& workspaces, ExecContext& call, const ScanArgs& args) {
    const auto found = TRY(workspaces.scan_roots(args.roots, call.stop));
    std::vector<std::string> lines{fmt::format("找到 {} 个 git 仓库：", found.size())};
    for (const auto& repository : found) {
        // A repository that is registered already carries its workspace's id, which the other
        // tools accept as their workspace argument; for the rest only the path is known.
        lines.push_back(repository.workspace_id
                            ? fmt::format("- {}（已登记，id={}）", repository.path, *repository.workspace_id)
                            : fmt::format("- {}", repository.path));
    }
    return ToolOutput{.text = join(lines, "\n")};
}

Result<ToolOutput> status(const Workspaces& workspaces, ExecContext& call, const WorkspaceArgs& args) {
    const auto workspace = TRY(open(workspaces, call, args.workspace));
    const auto info = TRY(workspace.copy.status());
    // A clean copy gets a sentence of its own, as joining no lines would leave the answer's end
    // blank.
    const auto summary = info.clean ? std::string("工作区干净") : join(info.porcelain_lines, "\n");
    return ToolOutput{
        .text = shortened(call, fmt::format("{}\n分支: {}\n{}", title(workspace.row), info.branch, summary)),
        .structured = to_json(info)};
}

Result<ToolOutput> diff(const Workspaces& workspaces, ExecContext& call, const DiffArgs& args) {
    // Read before the workspace is opened, so a wrong mode fails without touching the copy.
    const auto mode = TRY(diff_mode_of(args.mode));
    const auto workspace = TRY(open(workspaces, call, args.workspace));
    const auto text =
        TRY(workspace.copy.diff(mode, args.stat_only.value_or(false), args.paths.value_or(std::vector<std::string>{})));
    // Without this sentence an unchanged copy would give an empty answer, which could be mistaken
    // for a failure.
    return ToolOutput{.text = text.empty() ? std::string("（没有差异）") : shortened(call, text)};
}

Result<ToolOutput> log(const Workspaces& workspaces, ExecContext& call, const LogArgs& args) {
    const auto workspace = TRY(open(workspaces, call, args.workspace));
    // 0 stands for a missing limit. The number goes on unchecked, so the default and the maximum
    // that the schema describes are up to the copy's log.
    const auto entries = TRY(workspace.copy.log(args.limit.value_or(0)));
    if (entries.empty()) return ToolOutput{.text = "还没有任何提交"};
    std::vector<std::string> lines;
    for (const auto& entry : entries) {
        // A hash of 40 digits is shown by its first 10 characters. A time that can't be formatted
        // becomes "?" instead of failing the whole list.
        lines.push_back(fmt::format("{} {} {} {}", first_chars(entry.hash, 10),
                                    format_utc(entry.time, "%Y-%m-%d %H:%M").value_or("?"), entry.author,
                                    entry.subject));
    }
    // Authors and subjects are free text from the repository, so the joined list is masked as well
    // as limited in length.
    return ToolOutput{.text = shortened(call, join(lines, "\n"))};
}

Result<ToolOutput> stage(const Workspaces& workspaces, ExecContext& call, const StageArgs& args) {
    const auto workspace = TRY(open(workspaces, call, args.workspace));
    // An omitted list and an empty one end up the same: stage gets no paths, which means all
    // changes, as the answer's wording below also says.
    const auto paths = args.paths.value_or(std::vector<std::string>{});
    TRY(workspace.copy.stage(paths));
    // Read after staging, so the answer shows the index as it now is. An error here doesn't undo
    // the staging.
    const auto status = TRY(workspace.copy.status());
    return ToolOutput{.text =
                          shortened(call, fmt::format("✓ 已暂存{}\n{}", paths.empty() ? "全部改动" : join(paths, "、"),
                                                      join(status.porcelain_lines, "\n")))};
}

Result<ToolOutput> commit(const Workspaces& workspaces, ExecContext& call, const CommitArgs& args) {
    const auto workspace = TRY(open(workspaces, call, args.workspace));
    // Commits what is in the index; nothing is staged here, so workspace_stage has to come first.
    // The sha, file count and message in the answer come from what commit returns, not from the
    // arguments.
    const auto done = TRY(workspace.copy.commit(args.message, args.amend.value_or(false)));
    return ToolOutput{.text =
                          fmt::format("✓ 已{}：{}（{} 个文件）\n  {}", args.amend.value_or(false) ? "修补提交" : "提交",
                                      done.sha, done.file_count, gate::first_line_shortened(done.message, 80))};
}

Result<ToolOutput> branches(const Workspaces& workspaces, ExecContext& call, const WorkspaceArgs& args) {
    const auto workspace = TRY(open(workspaces, call, args.workspace));
    const auto list = TRY(workspace.copy.branches());
    // A repository without commits has no branch to list yet, so this is answered as a normal
    // state.
    if (list.empty()) return ToolOutput{.text = "还没有任何分支（尚无提交）"};
    std::vector<std::string> lines;
    for (const auto& branch : list) {
        // The current branch main with an upstream reads "* main 0123456789 → origin/main". Other
        // branches start with a space in place of the star, which keeps the names aligned, and a
        // branch without upstream ends after its hash.
        lines.push_back(fmt::format("{} {} {}{}", branch.current ? "*" : " ", branch.name, first_chars(branch.tip, 10),
                                    branch.upstream ? fmt::format(" → {}", *branch.upstream) : ""));
    }
    return ToolOutput{.text = join(lines, "\n")};
}

Result<ToolOutput> remotes(const Workspaces& workspaces, ExecContext& call, const WorkspaceArgs& args) {
    const auto workspace = TRY(open(workspaces, call, args.workspace));
    const auto list = TRY(workspace.copy.remotes());
    if (list.empty()) return ToolOutput{.text = "没有配置任何远程"};
    std::vector<std::string> lines;
    // The address is printed just as remotes() returns it. The tool's description says that
    // passwords in addresses aren't shown, so this handler relies on remotes() to have removed
    // them.
    for (const auto& remote : list) lines.push_back(fmt::format("{}\t{}", remote.name, remote.url));
    return ToolOutput{.text = join(lines, "\n")};
}

Result<ToolOutput> read_file(const Workspaces& workspaces, ExecContext& call, const ReadFileArgs& args) {
    const auto workspace = TRY(open(workspaces, call, args.workspace));
    // The path goes on as the caller gave it; the refusal of paths outside the copy or in .git,
    // which the description announces, has to come from the copy's read_file.
    const auto content = TRY(workspace.copy.read_file(args.path));
    // A file may hold secrets or be very long, so its content goes through the same masking and
    // limit as a diff.
    return ToolOutput{.text = shortened(call, content)};
}

Result<ToolOutput> create_branch(const Workspaces& workspaces, ExecContext& call, const BranchCreateArgs& args) {
    const auto workspace = TRY(open(workspaces, call, args.workspace));
    // Kept in a variable because it is used twice, for the call and for the answer, and the two
    // must agree.
    const bool checkout = args.checkout.value_or(false);
    TRY(workspace.copy.create_branch(args.name, args.from, checkout));
    return ToolOutput{.text = fmt::format("✓ 已新建分支 {}（起点 {}）{}", args.name,
                                          non_blank(args.from).value_or("HEAD"), checkout ? "，并已切换过去" : "")};
}

Result<ToolOutput> delete_branch(const Workspaces& workspaces, ExecContext& call, const BranchDeleteArgs& args) {
    const auto workspace = TRY(open(workspaces, call, args.workspace));
    // Without force, a branch that isn't merged is refused, and the error returns here before any
    // success text is built.
    TRY(workspace.copy.delete_branch(args.name, args.force.value_or(false)));
    return ToolOutput{.text = fmt::format("✓ 已删除本地分支 {}", args.name)};
}

// The array's items are typed as strings because the records read these lists into vectors of
// strings. Used for the scan's roots as well as for the paths of diff and stage.
Json paths_property(std::string_view description) {
    return property("array", description, {{"items", gate::typed("string")}});
}

// Describes the JSON that status makes from its info: a field added, renamed or made optional
// there needs the same change here. All three fields are required, so a clean copy still sends its
// branch and a porcelain_lines array.
Json status_schema() {
    return gate::object_schema({{"branch", gate::typed("string")},
                                {"porcelain_lines", gate::array_of(gate::typed("string"))},
                                {"clean", gate::typed("boolean")}},
                               {"branch", "porcelain_lines", "clean"});
}

// Only name and path are required. The default credential given here is the one that
// workspace_push falls back to, as the description tells the model. The input is read into
// WorkspaceRegisterInput, the same type that the page's register command takes.
gate::Builtin workspace_register(const Workspaces& workspaces) {
    return {.name = "workspace_register",
            .description =
                "把本地 git 仓库登记为 Tavik 工作区（之后用 workspace 名或 id 调用其它 workspace_* 工具）。"
                "可指定默认推送凭据，workspace_push 未传 credential_name 时用它。",
            .input_schema = gate::object_schema(
                {{"name", property("string", "工作区名称（唯一）")},
                 {"path", property("string", "工作副本的绝对路径（含 .git 的目录）")},
                 {"default_credential_name",
                  property("string", "默认推送凭据 name（github/gitee/gitcode/gitlab token，可选）")},
                 {"remarks", property("string", "备注（可选）")}},
                {"name", "path"}),
            .group = gate::tool_groups::workspaces,
            .run = gate::with_args(workspaces, register_workspace)};
}

// Marked destructive and in need of confirmation although the files on disk stay: the registration
// itself is lost, and with it the id that other calls may be using.
gate::Builtin workspace_unregister(const Workspaces& workspaces) {
    return {.name = "workspace_unregister",
            .description = "注销已登记的工作区。只删除 Tavik 里的登记，磁盘上的工作副本不动。",
            .input_schema = gate::object_schema({{"workspace", workspace_property()}}, {"workspace"}),
            .destructive = true,
            .requires_confirm = true,
            .group = gate::tool_groups::workspaces,
            .run = gate::with_args(workspaces, unregister_workspace)};
}

// The lambda holds a reference, so the Workspaces object must outlive the tool. It ignores its
// JSON argument, in line with the empty schema.
gate::Builtin workspace_list(const Workspaces& workspaces) {
    return {.name = "workspace_list",
            .description = "列出已登记的工作区（名称、id、路径、默认凭据），最近改动的在前。",
            .input_schema = gate::object_schema({}),
            .read_only = true,
            .group = gate::tool_groups::workspaces,
            .run = [&workspaces](ExecContext&, const Json&) { return list_workspaces(workspaces); }};
}

// Read-only, since found repositories are only reported; registering one is a separate call to
// workspace_register.
gate::Builtin workspace_scan_roots(const Workspaces& workspaces) {
    return {.name = "workspace_scan_roots",
            .description =
                "在给定目录下查找 git 仓库（不跟随符号链接，跳过隐藏目录与 node_modules），"
                "并标出哪些已登记为工作区。",
            .input_schema = gate::object_schema({{"roots", paths_property("要扫描的目录（绝对路径）")}}, {"roots"}),
            .read_only = true,
            .group = gate::tool_groups::workspaces,
            .run = gate::with_args(workspaces, scan_roots)};
}

// The one tool here with an output schema, because its handler is the only one that fills the
// structured part of the answer.
gate::Builtin workspace_status(const Workspaces& workspaces) {
    return {.name = "workspace_status",
            .description = "工作区的 git status（porcelain 格式，含当前分支）。",
            .input_schema = gate::object_schema({{"workspace", workspace_property()}}, {"workspace"}),
            .output_schema = status_schema(),
            .read_only = true,
            .group = gate::tool_groups::workspaces,
            .run = gate::with_args(workspaces, status)};
}

// The enum lists the modes by the names that diff_mode_of has to understand, so a new mode needs a
// change in both. Only the workspace is required; the handler turns a missing stat_only into false
// and missing paths into an empty list.
gate::Builtin workspace_diff(const Workspaces& workspaces) {
    return {.name = "workspace_diff",
            .description =
                "工作区的 git diff。mode: unstaged（默认，未暂存）/ staged（已暂存）/ head（相对 HEAD 的全部改动）；"
                "stat_only 只看统计；paths 限定文件。",
            .input_schema =
                gate::object_schema({{"workspace", workspace_property()},
                                     {"mode", gate::typed("string", {{"enum", {"unstaged", "staged", "head"}},
                                                                     {"description", "比较对象，默认 unstaged"}})},
                                     {"stat_only", property("boolean", "只输出 --stat 统计", {{"default", false}})},
                                     {"paths", paths_property("只看这些路径（相对工作区根目录）")}},
                                    {"workspace"}),
            .read_only = true,
            .group = gate::tool_groups::workspaces,
            .run = gate::with_args(workspaces, diff)};
}

// The schema starts at 1, which leaves 0 free for the handler to pass when no limit was given.
gate::Builtin workspace_log(const Workspaces& workspaces) {
    return {.name = "workspace_log",
            .description = "工作区当前分支的提交历史（新的在前）。",
            .input_schema = gate::object_schema(
                {{"workspace", workspace_property()},
                 {"limit", property("integer", "条数，默认 50，最多 1000", {{"minimum", 1}, {"maximum", 1000}})}},
                {"workspace"}),
            .read_only = true,
            .group = gate::tool_groups::workspaces,
            .run = gate::with_args(workspaces, log)};
}

// Changes the index, so it isn't read-only and asks for confirmation; the summary function
// supplies what is shown for it. It isn't marked destructive, as the files' contents stay as they
// are.
gate::Builtin workspace_stage(const Workspaces& workspaces) {
    return {.name = "workspace_stage",
            .description = "暂存改动（git add -A）。传 paths 只暂存这些路径；不传则暂存全部改动（含新增与删除）。",
            .input_schema =
                gate::object_schema({{"workspace", workspace_property()},
                                     {"paths", paths_property("要暂存的路径（相对工作区根目录）；省略 = 全部")}},
                                    {"workspace"}),
            .requires_confirm = true,
            .summary = gate::summaries::workspace_stage,
            .group = gate::tool_groups::workspaces,
            .run = gate::with_args(workspaces, stage)};
}

// The description names workspace_stage because the model has to call the two in that order.
// Amending shares this tool and its confirmation, so the same summary function serves a new commit
// and a rewritten one.
gate::Builtin workspace_commit(const Workspaces& workspaces) {
    return {.name = "workspace_commit",
            .description = "把已暂存的改动提交到当前分支（先用 workspace_stage 暂存）。amend=true 改写上一次提交。",
            .input_schema = gate::object_schema(
                {{"workspace", workspace_property()},
                 {"message", property("string", "提交信息")},
                 {"amend", property("boolean", "修补上一次提交（git commit --amend）", {{"default", false}})}},
                {"workspace", "message"}),
            .requires_confirm = true,
            .summary = gate::summaries::workspace_commit,
            .group = gate::tool_groups::workspaces,
            .run = gate::with_args(workspaces, commit)};
}

// The description explains the star and the arrow that the handler puts into its lines; a change
// to that format belongs in both.
gate::Builtin workspace_branches(const Workspaces& workspaces) {
    return {.name = "workspace_branches",
            .description = "列出工作区的本地分支（* 为当前分支，→ 后为上游）。",
            .input_schema = gate::object_schema({{"workspace", workspace_property()}}, {"workspace"}),
            .read_only = true,
            .group = gate::tool_groups::workspaces,
            .run = gate::with_args(workspaces, branches)};
}

gate::Builtin workspace_remotes(const Workspaces& workspaces) {
    return {.name = "workspace_remotes",
            .description = "列出工作区的远程及其地址（地址里写死的密码不显示）。",
            .input_schema = gate::object_schema({{"workspace", workspace_property()}}, {"workspace"}),
            .read_only = true,
            .group = gate::tool_groups::workspaces,
            .run = gate::with_args(workspaces, remotes)};
}

// The path is described as relative to the root of the workspace. Both arguments are required, and
// reading needs no confirmation.
gate::Builtin workspace_read_file(const Workspaces& workspaces) {
    return {.name = "workspace_read_file",
            .description = "读取工作区内的一个文本文件（工作区之外与 .git 目录内的路径会被拒绝，符号链接按目标判断）。",
            .input_schema = gate::object_schema(
                {{"workspace", workspace_property()}, {"path", property("string", "文件路径（相对工作区根目录）")}},
                {"workspace", "path"}),
            .read_only = true,
            .group = gate::tool_groups::workspaces,
            .run = gate::with_args(workspaces, read_file)};
}

// Asks for confirmation even without checkout, since a new ref is written in either case. The
// defaults in the schema, HEAD and false, repeat what the handler does with missing values.
gate::Builtin workspace_branch_create(const Workspaces& workspaces) {
    return {
        .name = "workspace_branch_create",
        .description = "新建本地分支。from 为起点（分支、tag 或提交，默认当前 HEAD）；checkout=true 创建后切换过去。",
        .input_schema =
            gate::object_schema({{"workspace", workspace_property()},
                                 {"name", property("string", "新分支名")},
                                 {"from", property("string", "起点（默认 HEAD）")},
                                 {"checkout", property("boolean", "创建后切换到新分支", {{"default", false}})}},
                                {"workspace", "name"}),
        .requires_confirm = true,
        .summary = gate::summaries::workspace_branch_create,
        .group = gate::tool_groups::workspaces,
        .run = gate::with_args(workspaces, create_branch)};
}

// Destructive whether or not force is set, because the flag belongs to the tool and not to a
// single call. The description warns that force can lose unmerged commits, so that the model knows
// the price before it sets it.
gate::Builtin workspace_branch_delete(const Workspaces& workspaces) {
    return {.name = "workspace_branch_delete",
            .description = "删除本地分支。默认只删已合并的分支；force=true 强删（-D），未合并的提交会丢失。",
            .input_schema = gate::object_schema(
                {{"workspace", workspace_property()},
                 {"name", property("string", "要删除的分支名")},
                 {"force", property("boolean", "强制删除未合并的分支（-D）", {{"default", false}})}},
                {"workspace", "name"}),
            .destructive = true,
            .requires_confirm = true,
            .summary = gate::summaries::workspace_branch_delete,
            .group = gate::tool_groups::workspaces,
            .run = gate::with_args(workspaces, delete_branch)};
}

}  // namespace

// One wording for the argument in all tools that take an existing workspace. It sits outside the
// unnamed namespace, so other sources can use it too.
Json workspace_property() {
    return property("string", "工作区名称或 id（见 workspace_list）");
}

// A builder has no effect until it is listed here.
std::vector<gate::Builtin> local_workspace_tools(const Workspaces& workspaces) {
    return {workspace_register(workspaces),      workspace_unregister(workspaces),   workspace_list(workspaces),
            workspace_scan_roots(workspaces),    workspace_status(workspaces),       workspace_diff(workspaces),
            workspace_log(workspaces),           workspace_stage(workspaces),        workspace_commit(workspaces),
            workspace_branches(workspaces),      workspace_remotes(workspaces),      workspace_read_file(workspaces),
            workspace_branch_create(workspaces), workspace_branch_delete(workspaces)};
}

std::vector<gate::Builtin> workspace_tools(const Workspaces& workspaces) {
    auto tools = local_workspace_tools(workspaces);
    // The remote tools are added behind the local ones. The temporary vector lives until the end
    // of this statement, so moving its elements out is valid.
    std::ranges::move(remote_workspace_tools(workspaces), std::back_inserter(tools));
    return tools;
}

}  // namespace tavik::workspaces
