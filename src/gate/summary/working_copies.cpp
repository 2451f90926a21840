/*
 * Turns the arguments of push, commit, stage, branch, pull and fetch calls into an
 * `ActionSummary`: a verb, a risk, a target and labelled facts. The code only reads its
 * `SummarizedCall`; it runs no git command and doesn't decide whether the user is asked. Most
 * functions fill in the plain call first and then let flags reword it, raise its risk or append
 * facts. The two summaries that can push a branch share `push`, so a forced push reads the same in
 * both.
 */
#include "base/text.h"
#include "gate/summary/previews.h"
#include "gate/summary/summaries.h"

namespace tavik::gate {
namespace {

std::string workspace_target(const SummarizedCall& call) {
    return "工作区 " + call.text("workspace");
}

// A call without a branch shows "当前分支", so the prompt says what the default amounts to instead of
// leaving the fact out.
SummaryFact branch_fact(const SummarizedCall& call) {
    return {"分支", call.text("branch", "当前分支")};
}

SummaryFact remote_fact(const SummarizedCall& call) {
    return {"远程", call.text("remote", "origin")};
}

// The caller supplies the target and the facts, and this adds what forcing changes. Either flag
// counts, because `git_push` takes `force_with_lease` as another name for `force`; the fact names
// the lease for both.
ActionSummary push(const SummarizedCall& call, std::string target, std::vector<SummaryFact> facts) {
    ActionSummary summary{.verb = "推送", .risk = Risk::Medium, .target = std::move(target), .facts = std::move(facts)};
    if (call.flag("force") || call.flag("force_with_lease")) {
        summary.verb = "强制推送";
        summary.risk = Risk::High;
        summary.consequence = "用本地提交覆盖远程分支历史，远程上别人的提交可能丢失，不可逆";
        summary.facts.push_back({"方式", "--force-with-lease（强制）"});
    }
    return summary;
}

// No paths stand for all changes. With "a" and "b" the result is "a、b"; with "a", "b" and "c" it
// is "a、b 等 3 个路径". An entry that isn't a string is left out of the names but still counts in the
// total.
std::string staged_paths(const std::vector<Json>& paths) {
    constexpr size_t most_shown = 2;
    if (paths.empty()) return "全部改动（git add -A）";
    std::vector<std::string> shown;
    // `first` must not be asked for more elements than the span has, hence the `min`.
    for (const auto& path : std::span(paths).first(std::min(paths.size(), most_shown))) {
        if (auto text = as_string(path)) shown.push_back(std::move(*text));
    }
    if (paths.size() <= most_shown) return join(shown, "、");
    return fmt::format("{} 等 {} 个路径", join(shown, "、"), paths.size());
}

}  // namespace

namespace summaries {

ActionSummary workspace_push(const SummarizedCall& call) {
    return push(call, workspace_target(call), {branch_fact(call), remote_fact(call)});
}

ActionSummary git_push(const SummarizedCall& call) {
    std::vector<SummaryFact> facts{branch_fact(call), remote_fact(call), {"账号", call.text("credential_name")}};
    if (const auto tag = call.given("tag")) {
        // A lone tag takes the place of the branch, which such a push ignores. This relies on the
        // branch being the first fact.
        facts.front() = {"tag", *tag};
    } else if (const auto with_tag = call.given("with_tag")) {
        // Goes in second, so that the tag stands beside the branch it travels with and before the
        // remote.
        facts.insert(facts.begin() + 1, {"同时推 tag", *with_tag});
    }
    return push(call, "仓库 " + ellipsize(repo_dir_name(call.text("repo_path")), 60), std::move(facts));
}

// Looks at `force` alone, as the `forced_tag_push` escalation does, and has its own consequence,
// since what is lost is a tag and not branch history.
ActionSummary workspace_push_tag(const SummarizedCall& call) {
    ActionSummary summary{.verb = "推送标签",
                          .risk = Risk::Medium,
                          .target = workspace_target(call),
                          .facts = {{"标签", call.text("tag")}, remote_fact(call)}};
    if (call.flag("force")) {
        summary.verb = "强制推送标签";
        summary.risk = Risk::High;
        summary.consequence = "覆盖远程已存在的同名 tag";
        summary.facts.push_back({"方式", "--force（强制覆盖）"});
    }
    return summary;
}

ActionSummary workspace_commit(const SummarizedCall& call) {
    ActionSummary summary{.verb = "提交",
                          .risk = Risk::Medium,
                          .target = workspace_target(call),
                          .facts = {{"信息", first_line_shortened(call.text("message", ""), 60)}}};
    // Amending changes the verb and adds a fact, but the risk stays at medium.
    if (call.flag("amend")) {
        summary.verb = "修补提交";
        summary.facts.push_back({"方式", "--amend（改写上次提交）"});
    }
    return summary;
}

ActionSummary workspace_stage(const SummarizedCall& call) {
    return {.verb = "暂存改动",
            .risk = Risk::Low,
            .target = workspace_target(call),
            .facts = {{"范围", staged_paths(call.list("paths"))}}};
}

ActionSummary workspace_branch_create(const SummarizedCall& call) {
    ActionSummary summary{.verb = "新建分支",
                          .risk = Risk::Low,
                          .target = workspace_target(call),
                          .facts = {{"新分支", call.text("name")}, {"起点", call.text("from", "当前 HEAD")}}};
    if (call.flag("checkout")) summary.facts.push_back({"创建后", "切换到新分支"});
    return summary;
}

// Deletion is high risk even without `force`; the flag only sharpens the consequence and adds the
// fact about unmerged commits.
ActionSummary workspace_branch_delete(const SummarizedCall& call) {
    ActionSummary summary{.verb = "删除本地分支",
                          .risk = Risk::High,
                          .consequence = "删除本地分支",
                          .target = workspace_target(call),
                          .facts = {{"分支", call.text("name")}}};
    if (call.flag("force")) {
        summary.consequence = "强制删除本地分支，未合并的提交会丢失";
        summary.facts.push_back({"方式", "-D（强删，含未合并）"});
    }
    return summary;
}

ActionSummary workspace_pull(const SummarizedCall& call) {
    // `ff_only` wins when both flags are set, and "merge" stands for neither.
    const auto* mode = call.flag("ff_only") ? "--ff-only" : call.flag("rebase") ? "--rebase" : "merge";
    return {.verb = "拉取合并",
            .risk = Risk::Medium,
            .target = workspace_target(call),
            .facts = {remote_fact(call), branch_fact(call), {"方式", mode}}};
}

ActionSummary workspace_fetch(const SummarizedCall& call) {
    return {.verb = "抓取远端引用", .risk = Risk::Low, .target = workspace_target(call), .facts = {remote_fact(call)}};
}

}  // namespace summaries

}  // namespace tavik::gate
