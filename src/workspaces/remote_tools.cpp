/*
 * Defines the push, fetch, pull and tag-push tools for registered workspaces. remote_tool gives
 * each of them the same two steps ahead of its own work: prepare_remote settles the credential and
 * pins the remote's origin in the JSON arguments, and reason_to_ask reads them back to warn about
 * a foreign host. The work function then gets the arguments as a typed record, opens the
 * workspace, gets a Remote through open_remote and turns its outcome into text and structured
 * output. The steps share no state but those arguments, so what prepare_remote writes there
 * decides which credential the run uses.
 */
#include "base/text.h"
#include "gate/schema.h"
#include "workspaces/tools.h"

namespace tavik::workspaces {
namespace {

using gate::ExecContext;
using gate::property;
using gate::ToolOutput;

/// What every tool that reaches a remote takes.
struct RemoteArgs {
    std::string workspace;
    std::optional<std::string> remote;
    std::optional<std::string> credential_name;
    /// Never the agent's: where the remote pointed when the gate judged the call.
    std::optional<std::string> remote_origin;

    // A blank name counts as absent. prepare_remote applies the same rule and the same default,
    // and the two must agree, or the origin would be pinned for one remote and the run would use
    // another.
    std::string remote_name() const { return non_blank(remote).value_or("origin"); }
};

struct PushArgs : RemoteArgs {
    std::optional<std::string> branch;
    std::optional<bool> force;
};
// Inherited members have to be listed again for each record. The schema offers the last field as
// force_with_lease, and the alias ties that name to `force`.
TAVIK_RECORD(PushArgs, workspace, remote, credential_name, remote_origin, branch, (force, alias("force_with_lease")))

struct PushTagArgs : RemoteArgs {
    std::string tag;
    std::optional<bool> force;
};
TAVIK_RECORD(PushTagArgs, workspace, remote, credential_name, remote_origin, tag, force)

struct FetchArgs : RemoteArgs {};
// Adds no fields, but gives fetch an argument type of its own, from which remote_tool deduces its
// template parameter.
TAVIK_RECORD(FetchArgs, workspace, remote, credential_name, remote_origin)

struct PullArgs : RemoteArgs {
    std::optional<std::string> branch;
    std::optional<bool> ff_only;
    std::optional<bool> rebase;
};
TAVIK_RECORD(PullArgs, workspace, remote, credential_name, remote_origin, branch, ff_only, rebase)

/// Names the credential that the run will use, once it is known to be usable, and pins where the remote points, so that
/// the prompt and the audit row show both and a remote that is changed meanwhile gets nothing.
Status prepare_remote(const Workspaces& workspaces, ExecContext& call, Json& args) {
    // Works on the raw JSON and not on a typed record, because it has to write its findings back
    // into the arguments.
    const auto key = string_at(args, "workspace");
    if (!key) return invalid_input("{} 缺少必填入参 workspace", call.capability);
    const auto workspace = TRY(workspaces.open_named(*key, call.stop));
    const auto remote = non_blank(string_at(args, "remote")).value_or("origin");
    TRY(check_remote_name(remote));
    // Kept as a Result and not unwrapped: a failed lookup doesn't end the call here. The
    // credential is then chosen with an empty URL, and the pinning step gets the failure itself.
    // Remote::open repeats the lookup during the run and returns the error there.
    const auto url = git::remote_url(workspace.copy.site(), remote);
    const auto credential =
        workspaces.credential_for(workspace.row, string_at(args, "credential_name"), url ? std::string_view(*url) : "");
    if (credential) {
        // One that doesn't exist or may not serve the tool refuses the call whatever the person answers.
        TRY(workspaces.needs().access.peek_credential(call.access, call.capability, *credential));
        // Written back even if the caller named no credential, for example when one was chosen for
        // the workspace. reason_to_ask and open_remote read this field and don't choose again, so
        // the credential that is shown is the one that is used.
        args["credential_name"] = *credential;
    }
    // Done with or without a credential, although open_remote compares the pin only when there is
    // one.
    git::pin_remote_origin(args, url);
    return {};
}

// Relies on prepare_remote having filled in credential_name and remote_origin. Without a
// credential no stored token would be sent, so there is nothing to warn about.
std::optional<std::string> reason_to_ask(const Workspaces& workspaces, const ExecContext& call, const Json& args) {
    const auto credential = non_blank(string_at(args, "credential_name"));
    if (!credential) return std::nullopt;
    return git::foreign_host_warning(workspaces.needs().access, call, *credential,
                                     string_at(args, "remote_origin").value_or(""));
}

/// The remote with the credential that `prepare_remote` named, if any.
Result<Remote> open_remote(const Workspaces& workspaces, ExecContext& call, const OpenWorkspace& workspace,
                           const RemoteArgs& args) {
    // Stays empty when no name was settled; Remote::open then falls back to git's own login
    // settings.
    std::optional<vault::OpenCredential> credential;
    if (const auto name = non_blank(args.credential_name)) {
        credential = TRY(workspaces.needs().access.resolve_credential_for_tool(call.access, call.capability, *name));
    }
    // The secrets bag of the call goes along, so that the token is registered there before git can
    // print it.
    auto remote = TRY(
        Remote::open(workspace.copy, args.remote_name(), workspaces.needs().proxy, call.access.secrets, credential));
    // Compares the URL that Remote::open has just read with the origin pinned earlier. It has to
    // come after the open, which supplies that URL, and before the Remote is returned, since the
    // callers contact the server right after. If the remote was pointed at another host in
    // between, the call ends here and the token isn't sent. Without a credential the check is
    // skipped.
    if (credential) TRY(git::check_pinned_origin(call.capability, args.remote_origin, remote.url()));
    return remote;
}

// Holds one name or none, and goes into the tool output as the record of which credential was
// used.
std::vector<std::string> used_credentials(const RemoteArgs& args) {
    if (auto name = non_blank(args.credential_name)) return {std::move(*name)};
    return {};
}

std::string login_note(const RemoteArgs& args) {
    const auto name = non_blank(args.credential_name);
    return name ? fmt::format("凭据 {}", *name) : std::string("git 自身配置（未用 Tavik 凭据）");
}

// The shared end of both push tools: they differ only in the target, which holds a branch or a
// tag. A push that fails as a whole returns its error before any output is built.
Result<ToolOutput> pushed(const RemoteArgs& args, const Remote& remote, const git::PushTarget& target, bool force) {
    const auto done = TRY(remote.push(target, force));
    return ToolOutput{
        .text = fmt::format("{}\n  remote: {}\n  认证: {}\n\n{}", git::push_result_text(done.refs, target.label()),
                            remote.name(), login_note(args), done.output),
        .credential_names = used_credentials(args),
        .summary = fmt::format("git {}", join(done.command, " ")),
        .structured = git::push_result_json(done.refs)};
}

Result<ToolOutput> push(const Workspaces& workspaces, ExecContext& call, const PushArgs& args) {
    const auto workspace = TRY(workspaces.open_named(args.workspace, call.stop));
    // Settled before the remote is opened, so a branch that can't be pushed ends the call before a
    // credential is resolved. A blank name is passed on as absent, which the schema describes as
    // the current branch.
    const auto branch = TRY(git::branch_to_push(workspace.copy.site(), non_blank(args.branch)));
    // `remote` refers to workspace.copy, so `workspace` has to stay in scope until the push is
    // done. The same holds for the other tools below.
    const auto remote = TRY(open_remote(workspaces, call, workspace, args));
    return pushed(args, remote, {.branch = branch}, args.force.value_or(false));
}

Result<ToolOutput> push_tag(const Workspaces& workspaces, ExecContext& call, const PushTagArgs& args) {
    const auto workspace = TRY(workspaces.open_named(args.workspace, call.stop));
    // A tag that fails this local check ends the call before a credential is resolved or the
    // server is contacted.
    TRY(git::check_local_tag(workspace.copy.site(), args.tag));
    const auto remote = TRY(open_remote(workspaces, call, workspace, args));
    return pushed(args, remote, {.tag = args.tag}, args.force.value_or(false));
}

Result<ToolOutput> fetch(const Workspaces& workspaces, ExecContext& call, const FetchArgs& args) {
    const auto workspace = TRY(workspaces.open_named(args.workspace, call.stop));
    const auto remote = TRY(open_remote(workspaces, call, workspace, args));
    const auto outcome = TRY(remote.fetch());
    std::vector<std::string> lines{
        outcome.up_to_date ? fmt::format("✓ 已抓取 {}：远端引用没有变化", remote.name())
                           : fmt::format("✓ 已抓取 {}：{} 个远端引用有变化", remote.name(), outcome.changed.size())};
    for (const auto& change : outcome.changed) {
        // Hashes are cut to 10 characters for reading, while the structured output keeps them
        // whole. The two placeholders are shorter than that and stay uncut. A new ref shows the
        // first placeholder on the left, a deleted one shows the second on the right.
        lines.push_back(fmt::format("  {} {} → {}", change.ref, first_chars(change.old.value_or("(无)"), 10),
                                    first_chars(change.new_.value_or("(已删除)"), 10)));
    }
    lines.push_back(fmt::format("  认证: {}", login_note(args)));
    return ToolOutput{
        .text = join(lines, "\n"), .credential_names = used_credentials(args), .structured = to_json(outcome)};
}

// With neither flag set, or both false, the result is Merge. Both set to true is an error, because
// neither should win silently.
Result<PullMode> pull_mode(const PullArgs& args) {
    const bool ff_only = args.ff_only.value_or(false);
    const bool rebase = args.rebase.value_or(false);
    if (ff_only && rebase) return invalid_input("ff_only 与 rebase 只能选一个");
    return ff_only ? PullMode::FastForwardOnly : rebase ? PullMode::Rebase : PullMode::Merge;
}

Result<ToolOutput> pull(const Workspaces& workspaces, ExecContext& call, const PullArgs& args) {
    // Checked first, so that contradictory flags fail before anything is opened.
    const auto mode = TRY(pull_mode(args));
    const auto workspace = TRY(workspaces.open_named(args.workspace, call.stop));
    const auto remote = TRY(open_remote(workspaces, call, workspace, args));
    // A blank branch becomes absent, and git then takes the upstream that is configured for the
    // current branch.
    const auto outcome = TRY(remote.pull(non_blank(args.branch), mode));
    // `updated` comes from comparing HEAD before and after, so a pull that only moved tracking
    // refs is reported as up to date. On a branch that had no commits, the left side shows the
    // placeholder.
    const auto text = outcome.updated ? fmt::format("✓ 已拉取合并 {}：HEAD {} → {}", remote.name(),
                                                    first_chars(outcome.before.value_or("(无)"), 10),
                                                    first_chars(outcome.after.value_or("(无)"), 10))
                                      : fmt::format("✓ 已拉取 {}：已是最新", remote.name());
    return ToolOutput{.text = fmt::format("{}\n  认证: {}", text, login_note(args)),
                      .credential_names = used_credentials(args),
                      .structured = to_json(outcome)};
}

Json credential_property() {
    return property("string",
                    "引用的凭据 name（https 远程用；github/gitee/gitcode/gitlab token）。省略时用工作区默认凭据；"
                    "都没有则按 git 自身配置连接（如 ssh 密钥）");
}

// The properties that all four tools share. remote_origin is left out on purpose: prepare_remote
// sets it, and callers aren't offered it. The default shown for `remote` has to match
// RemoteArgs::remote_name().
gate::SchemaEntries remote_properties(std::string_view remote_description) {
    return {{"workspace", workspace_property()},
            {"remote", property("string", remote_description, {{"default", "origin"}})},
            {"credential_name", credential_property()}};
}

// Takes its lists by value and extends them. "workspace" goes to the front of the required names
// whatever the caller passes: {"tag"} becomes {"workspace", "tag"}, and an empty list becomes
// {"workspace"}.
Json with(gate::SchemaEntries entries, gate::SchemaEntries more, std::vector<std::string_view> required) {
    std::ranges::move(more, std::back_inserter(entries));
    required.insert(required.begin(), "workspace");
    return gate::object_schema(entries, required);
}

// Has to match FetchOutcome and RefChange, since the tool returns to_json of that outcome. `old`
// and `new` are required and nullable at once: the key must be there, and null stands for a ref
// that is missing on that side.
Json fetch_schema() {
    const auto sha = gate::nullable("string");
    return gate::object_schema(
        {{"remote", gate::typed("string")},
         {"changed", gate::array_of(gate::object_schema({{"ref", gate::typed("string")}, {"old", sha}, {"new", sha}},
                                                        {"ref", "old", "new"}))},
         {"up_to_date", gate::typed("boolean")}},
        {"remote", "changed", "up_to_date"});
}

// Describes the JSON form of PullOutcome and has to change together with it. Here too the nullable
// fields are required.
Json pull_schema() {
    return gate::object_schema({{"remote", gate::typed("string")},
                                {"branch", gate::nullable("string")},
                                {"before", gate::nullable("string")},
                                {"after", gate::nullable("string")},
                                {"updated", gate::typed("boolean")}},
                               {"remote", "branch", "before", "after", "updated"});
}

// Overwrites the prepare, reason_to_ask and run members of the given tool, so setting them in a
// tool definition below has no effect. Args is deduced from the work function, which ties each
// tool to its argument record.
template <class Args>
gate::Builtin remote_tool(const Workspaces& workspaces, gate::Builtin tool,
                          Result<ToolOutput> (*work)(const Workspaces&, ExecContext&, const Args&)) {
    // bind_front stores copies of its arguments; std::cref makes it store a reference to the
    // workspaces instead. They must therefore outlive the tool.
    tool.prepare = std::bind_front(prepare_remote, std::cref(workspaces));
    tool.reason_to_ask = std::bind_front(reason_to_ask, std::cref(workspaces));
    tool.run = gate::with_args(workspaces, work);
    return tool;
}

// Needs a confirmation, and names the forced push as a separate escalation. The output schema
// comes from the git layer, as does the JSON that pushed() returns.
gate::Builtin workspace_push(const Workspaces& workspaces) {
    return remote_tool(
        workspaces,
        {.name = "workspace_push",
         .description = "把工作区的分支推送到远程（https 远程自动注入凭据，token 不进 URL/argv/磁盘，输出脱敏）。"
                        "返回值区分「真推上去」与「远端已是最新」，看 structured.pushed。"
                        "重写历史后要覆盖远程时传 force_with_lease=true：Tavik 自动读远程当前 sha 作 lease。",
         .input_schema =
             with(remote_properties("远程名，默认 origin"),
                  {{"branch", property("string", "要推送的分支（纯分支名），留空 = 当前分支")},
                   {"force_with_lease",
                    property("boolean",
                             "安全强推（--force-with-lease，自动以远程当前 sha 为基准；远程被他人改过则拒绝）。"
                             "别名: force",
                             {{"default", false}})}},
                  {}),
         .output_schema = git::git_push_output_schema(),
         .destructive = true,
         .requires_confirm = true,
         .escalations = {git::forced_push},
         .summary = gate::summaries::workspace_push,
         .group = gate::tool_groups::workspaces},
        push);
}

// The one tool here that sets neither destructive nor requires_confirm. Its git command updates
// refs and leaves the checked-out files alone.
gate::Builtin workspace_fetch(const Workspaces& workspaces) {
    return remote_tool(
        workspaces,
        {.name = "workspace_fetch",
         .description = "从远程抓取引用（git fetch），不改动工作区文件与本地分支；列出有变化的远端引用。",
         .input_schema = with(remote_properties("远程名，默认 origin"), {}, {}),
         .output_schema = fetch_schema(),
         .summary = gate::summaries::workspace_fetch,
         .group = gate::tool_groups::workspaces},
        fetch);
}

// Marked as destructive because it can move HEAD and change files in the working copy. Both flags
// default to false, which pull_mode reads as a merge.
gate::Builtin workspace_pull(const Workspaces& workspaces) {
    return remote_tool(
        workspaces,
        {.name = "workspace_pull",
         .description = "从远程拉取并合并到当前分支（git pull）。ff_only=true 只快进；rebase=true 变基；默认 merge。",
         .input_schema = with(remote_properties("远程名，默认 origin"),
                              {{"branch", property("string", "远程分支名，留空 = 当前分支的上游")},
                               {"ff_only", property("boolean", "只允许快进（--ff-only）", {{"default", false}})},
                               {"rebase", property("boolean", "用变基代替合并（--rebase）", {{"default", false}})}},
                              {}),
         .output_schema = pull_schema(),
         .destructive = true,
         .requires_confirm = true,
         .summary = gate::summaries::workspace_pull,
         .group = gate::tool_groups::workspaces},
        pull);
}

// `tag` is required besides the workspace, in line with the plain string in PushTagArgs. Its force
// flag has the same name in schema and record, so no alias is needed, and overwriting a tag has an
// escalation of its own.
gate::Builtin workspace_push_tag(const Workspaces& workspaces) {
    return remote_tool(
        workspaces,
        {.name = "workspace_push_tag",
         .description = "把工作区的一个本地 tag 推送到远程（发布打版用）。force=true 覆盖远程同名 tag，"
                        "Tavik 自动以远程当前 sha 作 lease。",
         .input_schema = with(remote_properties("远程名，默认 origin"),
                              {{"tag", property("string", "要推送的本地 tag 名（如 v1.5.0）")},
                               {"force", property("boolean", "覆盖远程已存在的同名 tag", {{"default", false}})}},
                              {"tag"}),
         .output_schema = git::git_push_output_schema(),
         .destructive = true,
         .requires_confirm = true,
         .escalations = {git::forced_tag_push},
         .summary = gate::summaries::workspace_push_tag,
         .group = gate::tool_groups::workspaces},
        push_tag);
}

}  // namespace

// The returned tools keep referring to `workspaces`, so the caller must keep that object alive as
// long as any of them can run.
std::vector<gate::Builtin> remote_workspace_tools(const Workspaces& workspaces) {
    return {workspace_push(workspaces), workspace_fetch(workspaces), workspace_pull(workspaces),
            workspace_push_tag(workspaces)};
}

}  // namespace tavik::workspaces
