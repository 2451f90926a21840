/*
 * Pushes a branch, a tag or both with a stored credential. `prepare_push` runs first: it fills in
 * a missing credential and records the remote's origin in the arguments, which the prompt,
 * `reason_to_ask` and the run then share. The run reads the remote again and compares it with that
 * record before it builds a login, then works out what to push and hands a `PushPlan` to
 * `push_refs`. The result tells refs that moved from those already up to date.
 */
#include "git/push.h"
#include "base/text.h"
#include "gate/schema.h"
#include "git/authentication.h"
#include "git/push_credential.h"
#include "git/remote_url.h"
#include "git/tools.h"

namespace tavik::git {
namespace {

using gate::ExecContext;
using gate::property;

// The decoded arguments, after `prepare_push` has completed them. That is why `credential_name`
// isn't optional here although the schema lets the agent omit it.
struct GitPushArgs {
    std::string credential_name;
    std::string repo_path;
    std::optional<std::string> remote;
    std::optional<std::string> branch;
    std::optional<std::string> tag;
    std::optional<std::string> with_tag;
    // Also filled from `force_with_lease`, so code that works on the record needs to look only
    // here, while code that reads the raw JSON must check both names.
    std::optional<bool> force;
    std::optional<std::string> username;
    // The object that the remote branch is expected to be at; without it the lease can be read
    // from the remote.
    std::optional<std::string> lease_sha;
    /// Never the agent's: where the remote pointed when the gate judged the call.
    std::optional<std::string> remote_origin;

    bool forced() const { return force.value_or(false); }
};
TAVIK_RECORD(GitPushArgs, credential_name, repo_path, remote, branch, tag, with_tag, (force, alias("force_with_lease")),
             username, lease_sha, remote_origin)

Status prepare_push(const GitTools& tools, ExecContext& call, Json& args) {
    const auto repo_path = string_at(args, "repo_path");
    if (!repo_path) return invalid_input("git_push 缺少必填入参 repo_path");
    // Kept as a result and not unwrapped yet. With a named credential, a remote that can't be read
    // doesn't end the call at this point.
    const auto url = remote_url({repo_path, call.stop}, non_blank(string_at(args, "remote")).value_or("origin"));

    if (!non_blank(string_at(args, "credential_name"))) {
        // Choosing depends on the remote's address, so here a failure to read it does end the
        // call.
        const auto chosen = TRY(choose_push_credential(tools, call, *repo_path, TRY(url)));
        args["credential_name"] = chosen.name;
        // These two entries go into the arguments so that whoever sees them, in the prompt or the
        // audit row, can tell that the credential was chosen by the program and why.
        args["credential_auto_selected"] = true;
        args["credential_auto_reason"] = chosen.reason;
    }
    // Done on both paths, whether the credential was named or chosen, since `reason_to_ask` and
    // `push` both read the pinned origin.
    pin_remote_origin(args, url);
    return {};
}

// Judges the pinned origin and not the remote's name: a name such as "origin" doesn't tell where
// the credential would go.
std::optional<std::string> reason_to_ask(const GitTools& tools, const ExecContext& call, const Json& args) {
    return foreign_host_warning(tools.access, call, string_at(args, "credential_name").value_or(""),
                                string_at(args, "remote_origin").value_or(""));
}

// Settles which refs to push. `tag` "v1" gives that tag and no branch, even if `branch` is set;
// `with_tag` "v1" with `branch` "main" gives both; neither gives a branch alone. Blank values
// count as absent.
Result<PushTarget> target_of(const GitSite& repo, const GitPushArgs& args) {
    const auto lone_tag = non_blank(args.tag);
    const auto with_tag = non_blank(args.with_tag);
    if (lone_tag && with_tag) {
        return invalid_input("tag 与 with_tag 不能同时传：只推 tag 用 tag；分支和 tag 一起推用 with_tag（配 branch）");
    }
    // The plan has room for one `lease_sha`, while a forced push of two refs would need a base for
    // each.
    if (with_tag && args.forced()) {
        return invalid_input(
            "with_tag 不能与 force 同用：强推请分开调用（先 force 推分支，再 tag+force 推 tag），各自带 lease 基准");
    }
    PushTarget target{.tag = lone_tag ? lone_tag : with_tag};
    // The tag must exist locally; checking it here ends the call before a login is built.
    if (target.tag) TRY(check_local_tag(repo, *target.tag));
    if (!lone_tag) target.branch = TRY(branch_to_push(repo, args.branch));
    return target;
}

Result<gate::ToolOutput> push(const GitTools& tools, ExecContext& call, const GitPushArgs& args) {
    const auto credential =
        TRY(tools.access.resolve_credential_for_tool(call.access, call.capability, args.credential_name));

    const GitSite repo{args.repo_path, call.stop};
    const auto remote = args.remote.value_or("origin");
    const auto url = TRY(remote_url(repo, remote));
    // The repository's configuration may have changed while the user was deciding. The comparison
    // comes before the login, so a credential approved for one origin isn't prepared for another.
    TRY(check_pinned_origin("git_push", args.remote_origin, url));
    const auto target = TRY(target_of(repo, args));

    // Uses the URL read in this run, which has just passed the comparison, and must stay alive
    // until `push_refs` returns.
    const auto login = TRY(GitLogin::open(call.access.secrets, tools.proxy, credential, url, args.username));
    const PushPlan plan{
        .remote = remote, .url = url, .target = target, .force = args.forced(), .lease_sha = args.lease_sha};
    const auto done = TRY(push_refs(repo, plan, login.env()));
    return gate::ToolOutput{
        .text = fmt::format("{}\n  remote: {}\n  {}\n\n{}", push_result_text(done.refs, target.label()), remote,
                            target.label(), done.output),
        .credential_names = {args.credential_name},
        // `choose_push_credential` reads this back.
        .summary = fmt::format("git -C {} {}", args.repo_path, join(done.command, " ")),
        .structured = push_result_json(done.refs)};
}

// Only `repo_path` is required. `remote_origin` isn't offered, because `prepare_push` supplies it.
Json push_schema() {
    return gate::object_schema(
        {{"credential_name",
          property("string",
                   "引用的凭据 name（github_token / gitee_token / gitcode_token）。可省略：省略时 Tavik "
                   "依次按工作区默认凭据、remote owner 与凭据账号匹配、该仓库上次成功推送的凭据、该平台唯一一条自动选；"
                   "定不下来会报错列出候选及其账号")},
         {"repo_path", property("string", "本地 git 仓库的绝对路径")},
         {"remote", property("string", "远程名，默认 origin", {{"default", "origin"}})},
         {"branch", property("string",
                             "要推送的分支名（纯分支名，如 master），留空 = 当前分支。传了 tag 时本字段被忽略。"
                             "不接受 refspec 语法（+ 前缀 / 冒号），强推请用 force 参数")},
         {"tag", property("string",
                          "要推送的本地 tag 名（如 v1.5.0）。传了就推 refs/tags/<tag> 而非分支——发布打版用这个，"
                          "比把 tag 名塞进 branch 更明确（同名分支存在时不会有 refspec 歧义）。tag 必须已在本地存在；"
                          "force=true 时 Tavik 自动读远端 tag 当前 sha 作 lease（远端被他人改过则拒绝覆盖）")},
         {"with_tag", property("string",
                               "与分支同一次推送的本地 tag（如 v1.5.0）。发版「推 master + 推版本 tag」用它一次完成："
                               "两者走同一条 git push --atomic，要么都上、要么都不上。与 tag 互斥；不能与 force 同用")},
         {"force", property("boolean",
                            "强制覆盖远程，用于重写历史 / filter-repo 瘦身后推送（默认 false）。设 true 即可——"
                            "Tavik 内部用安全的 force-with-lease，并自动读取远程当前 sha 作基准：既能覆盖重写后的历史，"
                            "又能在远程被他人改动时拒绝覆盖。无需先查 sha、无需手写本地 tracking ref/reflog"
                            "（那些对凭据 URL 直推无效）。别名: force_with_lease",
                            {{"default", false}})},
         {"username", username_property()},
         {"lease_sha", property("string",
                                "（可选，通常不用传）显式指定 lease 基准（远程分支当前 SHA）。留空时 force=true "
                                "会自动 ls-remote 读取远程 sha，故一般无需手动传；仅在想锁定特定基准时使用")}},
        {"repo_path"});
}

}  // namespace

// `requires_confirm` already makes each call of the built-in tool ask, so the escalation doesn't
// change its tier. `tools` is held by reference in three callbacks and must outlive the returned
// tool.
gate::Builtin git_push(const GitTools& tools) {
    return {
        .name = "git_push",
        .description =
            "用指定凭据把本地分支或 tag 推送到远程（自动注入 token，输出脱敏）。支持 GitHub / Gitee / GitCode "
            "等任何 https 协议的 git 服务。推 tag 传 tag 参数（发布打版走这个，不必改用需先登记 workspace 的 "
            "workspace_push_tag）；**发版要同时推分支和版本 tag 时传 with_tag**，一次调用原子推完两者。"
            "返回值区分「真推上去」与「远端已是最新」——后者不产生 push 事件、tag/push 触发的 CI 不会启动，"
            "看 structured.pushed 判断，别只看有没有报错。**credential_name 可以不传**：Tavik 按"
            "「工作区默认凭据 → remote 地址里的 owner 对上凭据账号 → 这个仓库上次推送成功用的凭据 → 该平台唯一一条」"
            "的顺序自动选；都定不下来时报错并列出候选（带账号），按仓库 owner 挑一条显式传入即可，不必先去列金库。",
        .input_schema = push_schema(),
        .output_schema = git_push_output_schema(),
        .requires_confirm = true,
        .escalations = {git::forced_push},
        .summary = gate::summaries::git_push,
        .group = gate::tool_groups::local_git,
        .prepare = std::bind_front(prepare_push, std::cref(tools)),
        .reason_to_ask = std::bind_front(reason_to_ask, std::cref(tools)),
        .run = gate::with_args(tools, push)};
}

namespace {

bool forces(const Json& args) {
    return gate::json_arg_flag(args, "force");
}

// Escalations see the raw JSON, where the alias hasn't been folded into `force` yet; checking
// `force` alone would miss a call that uses the other name.
bool forces_or_leases(const Json& args) {
    return forces(args) || gate::json_arg_flag(args, "force_with_lease");
}

}  // namespace

const gate::Escalation forced_push{"force or force_with_lease", forces_or_leases};
// For tools that know only `force`, as the summary of `workspace_push_tag` does.
const gate::Escalation forced_tag_push{"force", forces};

}  // namespace tavik::git
