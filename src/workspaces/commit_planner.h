#pragma once

#include "llm/chat_exchange.h"
#include "workspaces/workspaces.h"

// A model groups a working copy's changes into commits; the user commits the plan, or part of it, from the page.
namespace tavik::workspaces {

/// One commit as the model proposes it.
struct AiCommit {
    std::vector<std::string> files;
    std::string message;
    std::string reason;
};
TAVIK_RECORD(AiCommit, (files, defaulted), (message, defaulted), (reason, defaulted))

struct CommitPlan {
    std::vector<AiCommit> commits;
    std::string model;
    std::string branch;
    size_t total_files = 0;
    /// What the user should know about how the plan was made.
    std::vector<std::string> warnings;
};
TAVIK_RECORD(CommitPlan, commits, model, branch, total_files, warnings)

/// The commits of an answer, read from its first "{" to its last "}"; none when it holds no list of them.
std::optional<std::vector<AiCommit>> parse_commit_plan(std::string_view answer);
/// A plan is usable only when its files are exactly the changed files, each in one commit, and every commit has a
/// message; otherwise the error says why.
Status check_commit_plan(const std::vector<AiCommit>& commits, const std::vector<std::string>& changed);

class CommitPlanner {
public:
    CommitPlanner(const Workspaces& workspaces, const llm::ChatExchange& chat, const llm::ProfileStore& profiles,
                  const llm::PresetTable& presets)
        : workspaces_(workspaces), chat_(chat), profiles_(profiles), presets_(presets) {}

    /// Commits nothing: the plan goes back to the page.
    Result<CommitPlan> plan(std::string_view workspace_id, const std::optional<std::string>& profile_id,
                            std::stop_token stop = {}) const;

private:
    Result<uint32_t> prompt_budget(const std::optional<std::string>& profile_id) const;

    const Workspaces& workspaces_;
    const llm::ChatExchange& chat_;
    const llm::ProfileStore& profiles_;
    const llm::PresetTable& presets_;
};

}  // namespace tavik::workspaces
