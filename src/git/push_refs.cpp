/*
 * Builds a git push from a plan, runs it and reports what the remote answered. `push_refs` pushes
 * to the plan's URL rather than to the remote's name, then moves the tracking ref itself and
 * parses the output. It doesn't check names, so `branch_to_push` and `check_local_tag` belong
 * before it. `pin_remote_origin` and `check_pinned_origin` are a pair around the user's approval:
 * one records the origin in the arguments, the other compares it with the URL about to be used.
 */
#include "base/git_ref_name.h"
#include "base/text.h"
#include "git/leases.h"
#include "git/push.h"
#include "git/remote_url.h"

namespace tavik::git {
namespace {

// The branch comes before the tag. Branch "main" with tag "v1" gives the refspecs
// "refs/heads/main" and "refs/tags/v1", and the label "branch main + tag v1".
std::vector<std::string> written(const PushTarget& target, std::string_view branch_prefix,
                                 std::string_view tag_prefix) {
    std::vector<std::string> texts;
    if (target.branch) texts.push_back(std::string(branch_prefix) + *target.branch);
    if (target.tag) texts.push_back(std::string(tag_prefix) + *target.tag);
    return texts;
}

Result<std::string> git_answer(const GitSite& repo, const GitArgs& args) {
    // Git ends its answer with a newline, which would otherwise become part of a URL, branch name
    // or object name.
    return std::string(trim(TRY(run_git_local(repo, args))));
}

GitArgs push_command(const GitSite& repo, const PushPlan& plan, const GitEnv& env) {
    GitArgs command{"push", "--porcelain"};
    const auto& target = plan.target;
    // With two refs, the remote is asked to take both or neither.
    if (target.branch && target.tag) command.push_back("--atomic");
    if (plan.force) {
        // A forced plan needs a tag or a branch: when there is no tag, the branch is read without
        // a test.
        const auto lease = target.tag ? lease_for_tag(repo, plan.url, *target.tag, env)
                                      : lease_for_branch(repo, plan.url, *target.branch, env, plan.lease_sha);
        // No plain --force takes the place of a lease that couldn't be made.
        if (lease) command.push_back(*lease);
    }
    command.push_back(plan.url);
    std::ranges::move(target.refspecs(), std::back_inserter(command));
    return command;
}

// `command` is changed in place, so that `PushDone` shows the arguments that were last run.
Result<std::string> run_push(const GitSite& repo, GitArgs& command, const PushTarget& target, const GitEnv& env) {
    auto run = TRY(run_git(repo, command, env));
    // The erase comes last, so --atomic is dropped only after the remote has refused it, and the
    // push is repeated only if something was in fact removed. The test relies on git's messages
    // being in English.
    if (run.code != 0 && contains(run.err, "does not support --atomic") && std::erase(command, "--atomic") > 0) {
        run = TRY(run_git(repo, command, env));
    }
    // `run` is passed as a copy, because its streams are read again for the hint.
    auto output = require_git_success(command, run);
    if (output) return output;
    const auto hint = push_error_hint(run.err + "\n" + run.out, target.names());
    return hint ? executor_failed("{}\n\n{}", output.error().text, *hint) : output;
}

/// A push to a URL doesn't move it. The push stands whether or not this works.
void update_tracking_ref(const GitSite& repo, const std::string& remote, const std::string& branch) {
    // The full ref name keeps a tag called like the branch from being resolved instead.
    const auto tip = git_answer(repo, {"rev-parse", "--verify", "refs/heads/" + branch}).value_or("");
    if (tip.empty()) return;
    std::ignore = run_git_local(repo, {"update-ref", fmt::format("refs/remotes/{}/{}", remote, branch), tip});
}

}  // namespace

std::vector<std::string> PushTarget::names() const {
    return written(*this, "", "");
}

std::vector<std::string> PushTarget::refspecs() const {
    return written(*this, "refs/heads/", "refs/tags/");
}

std::string PushTarget::label() const {
    return join(written(*this, "branch ", "tag "), " + ");
}

Result<std::string> remote_url(const GitSite& repo, const std::string& remote) {
    if (!is_valid_git_ref_name(remote)) return invalid_input("remote 名不合法: {}", debug_quoted(remote));
    return git_answer(repo, {"remote", "get-url", remote});
}

Status check_local_tag(const GitSite& repo, const std::string& tag) {
    if (!is_valid_git_ref_name(tag)) return invalid_input("tag 名不合法: {}", debug_quoted(tag));
    if (run_git_local(repo, {"show-ref", "--verify", "--quiet", "refs/tags/" + tag})) return {};
    return not_found("本地 tag '{}' 不存在（先建好 tag 再推）", tag);
}

Result<std::string> branch_to_push(const GitSite& repo, const std::optional<std::string>& given) {
    const auto branch = given ? *given : TRY(git_answer(repo, {"branch", "--show-current"}));
    // On a detached HEAD git succeeds and prints nothing, so an empty answer is the sign. An empty
    // branch that was given goes on to the name check.
    if (!given && branch.empty()) return executor_failed("未传 branch 且当前处于 detached HEAD 状态");
    if (is_valid_git_ref_name(branch)) return branch;
    return invalid_input(
        "branch 名不合法: {}。只接受纯分支名（不接受 refspec 的 + 前缀或冒号）；要强制覆盖远端请传 force=true",
        debug_quoted(branch));
}

Result<PushDone> push_refs(const GitSite& repo, const PushPlan& plan, const GitEnv& env) {
    PushDone done{.command = push_command(repo, plan, env)};
    done.output = TRY(run_push(repo, done.command, plan.target, env));
    // Reached only after a successful push, so the tracking ref doesn't run ahead of the remote.
    if (plan.target.branch) update_tracking_ref(repo, plan.remote, *plan.target.branch);
    done.refs = parse_push_porcelain(done.output);
    return done;
}

void pin_remote_origin(Json& args, const Result<std::string>& url) {
    // Erased first, so that a value the caller put there can't stand when the URL is unknown or
    // not HTTPS.
    args.erase("remote_origin");
    if (url && url->starts_with("https://")) args["remote_origin"] = https_origin_of(*url);
}

Status check_pinned_origin(std::string_view tool, const std::optional<std::string>& pinned, const std::string& url) {
    if (!url.starts_with("https://")) return executor_failed("{} 仅支持 https 远程（当前: {}）", tool, url);
    // A missing pin is unequal to any origin, so the push is refused then too.
    if (https_origin_of(url) != pinned) {
        return executor_failed("远程地址在审批之后被改为 {}，已取消推送", https_origin_of(url));
    }
    return {};
}

}  // namespace tavik::git
