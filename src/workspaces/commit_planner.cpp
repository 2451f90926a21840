/*
 * Asks a model to group a working copy's changes into commits and accepts the answer only if it
 * covers the changed files exactly. The changed files and the diff are gathered first, the diff is
 * cut until the request fits the profile's token budget, and the answer is then parsed and
 * checked. The file list is never cut, because the check demands every path in it. Failures come
 * back as errors, while a shortened diff or untracked files only add warnings to the plan.
 */
#include "workspaces/commit_planner.h"

#include <set>

#include "base/log.h"
#include "base/text.h"
#include "llm/answer_text.h"
#include "llm/context_budget.h"

namespace tavik::workspaces {
namespace {

using std::string;

constexpr Logger logger{"tavik_lib::services::vault::workspace"};
// A fixed id, so all plan requests go out under the same one.
constexpr std::string_view request_id = "ai-commit";
// Used twice: as the request's limit for the answer, and taken off the context window when the
// prompt's budget is worked out.
constexpr uint32_t answer_tokens = 4096;
/// Kept free of every budget, as the chat's trimming does.
constexpr uint32_t reserve_tokens = 8192;
/// For a model whose context window nobody knows: small enough for any model still in use.
constexpr uint32_t unknown_window_tokens = 32768;

// The names in this text are a contract: files, diff and diff_truncated are the keys request_with
// writes, and commits, files, message and reason are what parse_commit_plan reads. Rule ① is
// enforced afterwards by check_commit_plan.
constexpr std::string_view system_prompt =
    "你是 git 提交规划助手。根据改动文件列表(files)和差异(diff)，把改动分成若干个逻辑上各自独立的提交，按应当提交的顺序"
    "排列。\n"
    "规则：\n"
    "① files 里的每个路径都必须出现，而且只能出现在一个提交里；不要写 files 之外的路径，也不要改写路径。\n"
    "② message 是一行简洁的提交说明，写清改了什么；reason 用一句话说明为什么这些文件放在一起。\n"
    "③ diff_truncated 为 true 时差异不完整，只能根据文件名和增删行数判断其余文件。\n"
    "只输出 JSON，形如 "
    R"({"commits":[{"files":["..."],"message":"...","reason":"..."}]})"
    "，不要任何额外文字、解释或 markdown 代码块标记。";

/// The changed files, each once, in the order git lists them.
std::vector<ChangedFile> changed_once(const WorkspaceChangedFiles& changes) {
    std::vector<ChangedFile> files;
    std::set<string> seen;
    // A file with both staged and unstaged changes is in two lists. The staged entry comes first
    // and wins, so its status and counts are the ones kept.
    for (const auto* list : {&changes.staged, &changes.unstaged, &changes.untracked})
        for (const auto& file : *list)
            if (seen.insert(file.path).second) files.push_back(file);
    return files;
}

/// The message that the model reads, with as much of the diff as the budget allows.
struct PlanRequest {
    llm::ChatRequest request;
    bool truncated = false;
    // Bytes of the diff itself, before JSON escaping; the warning shows this beside the diff's
    // full size.
    size_t diff_bytes = 0;
};

llm::ChatRequest request_with(const std::optional<string>& profile_id, const string& branch,
                              const std::vector<ChangedFile>& files, std::string_view diff, bool truncated) {
    const Json message{{"branch", branch}, {"files", to_json(files)}, {"diff", diff}, {"diff_truncated", truncated}};
    return {.profile_id = profile_id,
            .messages = {{"user", dump_json(message)}},
            .system = string(system_prompt),
            .max_tokens = answer_tokens};
}

uint32_t request_tokens(const llm::ChatRequest& request) {
    // The system prompt is held apart from the messages, so it has to be added to the estimate.
    return llm::estimate_tokens(request.messages) + llm::estimate_message_tokens({"system", request.system});
}

PlanRequest fit_to_budget(const std::optional<string>& profile_id, const string& branch,
                          const std::vector<ChangedFile>& files, std::string_view diff, uint32_t budget) {
    auto request = request_with(profile_id, branch, files, diff, false);
    if (request_tokens(request) <= budget) return {std::move(request), false, diff.size()};
    // Escapes make the JSON longer than the diff; cut by the share that is over, a few times, at a line's end.
    size_t keep = diff.size();
    for (int round = 0; round < 8 && keep > 0; ++round) {
        const auto used = request_tokens(request);
        if (used <= budget) break;
        // With 100000 bytes kept, 50000 tokens used and a budget of 25000, the next try keeps
        // 47500 bytes. The prompt and file list don't shrink with the diff, so one round may not
        // be enough. A budget of 0 gives 0 and ends the loop.
        keep = static_cast<size_t>(static_cast<double>(keep) * budget / used * 0.95);
        auto cut = diff.substr(0, keep);
        // The byte cut may fall inside a UTF-8 character, so the broken tail goes first. A piece
        // without any newline is then kept as it is.
        cut = cut.substr(0, valid_utf8_length(cut));
        if (const auto line_end = cut.rfind('\n'); line_end != std::string_view::npos)
            cut = cut.substr(0, line_end + 1);
        keep = cut.size();
        request = request_with(profile_id, branch, files, cut, true);
    }
    // Eight rounds may still leave the request too long; then the diff is dropped and the model
    // groups by the file list alone.
    if (request_tokens(request) > budget) {
        keep = 0;
        request = request_with(profile_id, branch, files, "", true);
    }
    return {std::move(request), true, keep};
}

}  // namespace

// One element that can't be read rejects the whole answer. Missing fields take defaults and an
// empty array gives an empty plan; check_commit_plan is what refuses those.
std::optional<std::vector<AiCommit>> parse_commit_plan(std::string_view answer) {
    const auto parsed = llm::object_in_answer(answer);
    if (!parsed) return std::nullopt;
    const auto& commits = member(*parsed, "commits");
    if (!commits.is_array()) return std::nullopt;
    std::vector<AiCommit> plan;
    for (const auto& element : elements(commits)) {
        auto commit = from_json<AiCommit>(element);
        if (!commit) return std::nullopt;
        plan.push_back(std::move(*commit));
    }
    return plan;
}

Status check_commit_plan(const std::vector<AiCommit>& commits, const std::vector<string>& changed) {
    if (commits.empty()) return custom_error("提交计划不可用：模型没有给出任何提交");
    const std::set<string> expected(changed.begin(), changed.end());
    std::set<string> planned;
    for (size_t i = 0; i < commits.size(); ++i) {
        const auto& commit = commits[i];
        if (is_blank(commit.message)) return custom_error("提交计划不可用：第 {} 个提交没有提交说明", i + 1);
        if (commit.files.empty()) return custom_error("提交计划不可用：第 {} 个提交没有文件", i + 1);
        for (const auto& file : commit.files) {
            if (!expected.contains(file)) return custom_error("提交计划不可用：{} 不在改动的文件里", file);
            // Also catches a path listed twice within one commit. With a, b and c changed and
            // commits [a] and [b], this loop passes and c is reported as missing below.
            if (!planned.insert(file).second) return custom_error("提交计划不可用：{} 出现在不止一个提交里", file);
        }
    }
    std::vector<string> missing;
    for (const auto& file : changed)
        if (!planned.contains(file)) missing.push_back(file);
    if (!missing.empty()) return custom_error("提交计划不可用：漏了改动的文件 {}", join(missing, ", "));
    return {};
}

Result<uint32_t> CommitPlanner::prompt_budget(const std::optional<string>& profile_id) const {
    const auto profile = TRY(profile_id ? profiles_.load(*profile_id) : profiles_.load_active());
    const auto limits = llm::profile_token_limits(presets_, profile.info);
    const auto window = limits && limits->context_window ? *limits->context_window : unknown_window_tokens;
    // The comparison keeps the unsigned subtraction from wrapping. An unknown window gives 32768 -
    // 4096 - 8192 = 20480 tokens; a window of 12288 or less gives 0, which leaves no room for the
    // diff.
    return window > answer_tokens + reserve_tokens ? window - answer_tokens - reserve_tokens : 0;
}

Result<CommitPlan> CommitPlanner::plan(std::string_view workspace_id, const std::optional<string>& profile_id,
                                       std::stop_token stop) const {
    const auto workspace = TRY(workspaces_.open(workspace_id, stop));
    const auto& copy = workspace.copy;
    const auto files = changed_once(TRY(copy.changed_files()));
    if (files.empty()) return invalid_input("工作区没有改动，无需规划提交");
    const auto branch = TRY(copy.current_branch()).value_or("");

    // Before the first commit there is no HEAD to compare with: what is staged and what is not, one after the other.
    auto diff = copy.diff(DiffMode::Head, false, {});
    if (!diff) diff = TRY(copy.diff(DiffMode::Staged, false, {})) + TRY(copy.diff(DiffMode::Unstaged, false, {}));

    const auto budget = TRY(prompt_budget(profile_id));
    auto fitted = fit_to_budget(profile_id, branch, files, *diff, budget);
    CommitPlan plan{.branch = branch, .total_files = files.size()};
    if (fitted.truncated) {
        plan.warnings.push_back(
            fmt::format("差异太长，只把前 {} 字节（共 {} 字节）交给了模型，其余文件只按文件名和增删行数归组",
                        fitted.diff_bytes, diff->size()));
    }
    if (std::ranges::any_of(files, [](const ChangedFile& file) { return file.status == "?"; }))
        plan.warnings.push_back("新文件（未跟踪）的内容没有交给模型，只按文件名归组");

    const auto answer = TRY(chat_.stream_chat(fitted.request, string(request_id), stop));
    // A cancelled chat comes back as a normal answer with this stop reason, so it must be caught
    // before a partial text is parsed as a plan.
    if (answer.stop_reason == "cancelled") return custom_error("已停止生成");
    plan.model = answer.model;
    auto commits = parse_commit_plan(llm::answer_text(answer.content));
    if (!commits) return custom_error("提交计划不可用：模型的回答里没有 commits 列表");
    std::vector<string> paths;
    for (const auto& file : files) paths.push_back(file.path);
    TRY(check_commit_plan(*commits, paths));
    logger.info("[ai_commit] 提交计划: {} 个文件分成 {} 个提交（模型 {}）", files.size(), commits->size(), plan.model);
    // Moved only now, since the check and the log line above still read the list.
    plan.commits = std::move(*commits);
    return plan;
}

}  // namespace tavik::workspaces
