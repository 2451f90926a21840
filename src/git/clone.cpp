/*
 * Clones a repository over https with a stored credential. Before the call runs, `reason_to_ask`
 * can put it to the user when the credential would go to a foreign host. The run then checks the
 * URL and the branch, resolves the credential, checks the target directory, and only after that
 * opens a `GitLogin` and starts git. The token travels in the login's environment, so the command
 * line holds just the arguments of the call.
 */
#include "base/git_ref_name.h"
#include "base/text.h"
#include "gate/schema.h"
#include "git/authentication.h"
#include "git/remote_url.h"
#include "git/tools.h"

namespace tavik::git {
namespace {

using gate::property;

// `credential_name`, `repo_url` and `target_path` are required; the optional members each leave
// git or the login to its default when absent.
struct GitCloneArgs {
    std::string credential_name;
    std::string repo_url;
    std::string target_path;
    std::optional<std::string> branch;
    std::optional<uint32_t> depth;
    std::optional<std::string> username;
};
TAVIK_RECORD(GitCloneArgs, credential_name, repo_url, target_path, branch, depth, username)

bool has_space_or_control(std::string_view text) {
    const auto is_control = [](char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); };
    // Splitting at whitespace gives back exactly the text only when it holds none, not even at its
    // ends: "a b" gives two pieces and " a" gives "a". Control characters are looked for by code
    // point, so that the range from 0x80 to 0x9F isn't confused with the bytes of longer UTF-8
    // sequences.
    return split_whitespace(text) != std::vector{text} || std::ranges::any_of(to_code_points(text), is_control);
}

// Gives the reason for refusing the URL, or nothing when it passes. The scheme comes first, since
// the authority is read as that of an https URL.
std::optional<std::string_view> url_fault(std::string_view url) {
    if (!url.starts_with("https://")) return "必须以 https:// 开头";
    if (has_space_or_control(url)) return "不能含空白或控制字符";
    const auto authority = https_authority_of(url);
    if (authority.empty() || authority.starts_with('-')) return "缺少合法的主机名";
    return std::nullopt;
}

// Makes a relative path absolute before the guard sees it, and returns the guarded path for the
// command to use. A missing path or an empty directory passes; an existing file is refused with
// the same message as a full directory.
Result<gate::GuardedPath> clone_target(const gate::LocalPaths& local_paths, const std::string& target) {
    std::error_code error;
    auto guarded = TRY(local_paths.guard(fs::absolute(target, error), target));
    const auto& path = guarded.path();
    if (!fs::exists(path, error) || (fs::is_directory(path, error) && fs::is_empty(path, error))) return guarded;
    return invalid_input("目标目录已存在且非空: {}", target);
}

GitArgs clone_command(const GitCloneArgs& args, const gate::GuardedPath& target) {
    GitArgs command{"clone"};
    if (args.branch) command.insert(command.end(), {"--branch", *args.branch});
    // A depth of 0 counts as none, so the option is left out and the clone is full.
    if (args.depth.value_or(0) > 0) command.insert(command.end(), {"--depth", std::to_string(*args.depth)});
    // "--" ends the options, so neither the URL nor the path can be taken for one.
    command.insert(command.end(), {"--", args.repo_url, target.native()});
    return command;
}

Result<gate::ToolOutput> clone_repository(const GitTools& tools, gate::ExecContext& call, const GitCloneArgs& args) {
    // Both checks on the arguments come before the credential is resolved, so a malformed call
    // never touches it. The values are quoted in the message, which keeps odd characters visible.
    if (const auto fault = url_fault(args.repo_url)) {
        return invalid_input("git_clone 的 repo_url 不合法（{}）: {}", *fault, debug_quoted(args.repo_url));
    }
    if (args.branch && !is_valid_git_ref_name(*args.branch)) {
        return invalid_input("branch 名不合法: {}", debug_quoted(*args.branch));
    }
    const auto credential =
        TRY(tools.access.resolve_credential_for_tool(call.access, call.capability, args.credential_name));
    const auto target = TRY(clone_target(tools.local_paths, args.target_path));

    // `login` must outlive the clone, because it owns the environment that git is given.
    const auto login = TRY(GitLogin::open(call.access.secrets, tools.proxy, credential, args.repo_url, args.username));
    const auto output = TRY(run_git_checked({.stop = call.stop}, clone_command(args, target), login.env()));
    // Runs without the login, as changing the local configuration needs no credential. When this
    // step fails, the call reports an error although the clone stays on disk, so a retry with the
    // same target is refused as non-empty.
    TRY_OR(run_git_local({target.native(), call.stop}, {"remote", "set-url", "origin", args.repo_url}),
           executor_failed(
               "⚠️ 克隆成功，但擦除 origin 中内嵌的 token 失败——token 可能仍残留在磁盘。"
               "请立即手动检查并清理 {}/.git/config（把 [remote \"origin\"] 的 url 改回不含 token 的形式）: {}",
               args.target_path, error));
    return gate::ToolOutput{
        .text = fmt::format("✓ git_clone 成功\n  目标: {}\n  分支: {}\n\n{}", args.target_path,
                            args.branch.value_or("(默认)"), output),
        .credential_names = {args.credential_name},
        .summary = fmt::format(
            "git clone {} → {} (用 {} 凭据；认证走瞬态 http.extraheader（环境变量注入），token 不进 URL/argv/磁盘)",
            args.repo_url, args.target_path, args.credential_name)};
}

// Works on the raw JSON, as the gate asks before `with_args` has decoded the arguments. The URL's
// form isn't judged here; `clone_repository` does that.
std::optional<std::string> reason_to_ask(const GitTools& tools, const gate::ExecContext& call, const Json& args) {
    return foreign_host_warning(tools.access, call, string_at(args, "credential_name").value_or(""),
                                string_at(args, "repo_url").value_or(""));
}

}  // namespace

// Shared with the schema of `git_push`, since both hand the name to `GitLogin::open`.
Json username_property() {
    return property("string",
                    "URL 中的用户名（一般无需传）。缺省自动按平台选择：GitHub 用 x-access-token；"
                    "Gitee/GitCode 自动用凭据的 account 登录名");
}

// The returned tool keeps references to `tools` in both `reason_to_ask` and `run`, so `tools` must
// outlive it.
gate::Builtin git_clone(const GitTools& tools) {
    return {
        .name = "git_clone",
        .description =
            "用指定凭据克隆私有 git 仓库到本地（支持 GitHub / Gitee / GitCode 的 https 协议）。"
            "成功后目标目录可像普通仓库一样使用。",
        .input_schema = gate::object_schema(
            {{"credential_name", property("string", "引用的凭据 name（github_token / gitee_token / gitcode_token）")},
             {"repo_url", property("string", "远程仓库 URL，必须以 https:// 开头")},
             {"target_path", property("string", "克隆到的本地目录（必须不存在或为空）")},
             {"branch", property("string", "指定分支（可选）")},
             {"depth", property("integer", "浅克隆深度（可选，提升速度）", {{"minimum", 1}})},
             {"username", username_property()}},
            {"credential_name", "repo_url", "target_path"}),
        .group = gate::tool_groups::local_git,
        .reason_to_ask = std::bind_front(reason_to_ask, std::cref(tools)),
        .run = gate::with_args(tools, clone_repository)};
}

}  // namespace tavik::git
