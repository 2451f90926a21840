#pragma once

#include "gate/approval/approval_request.h"
#include "gate/presenter.h"
#include "gate/tool.h"

namespace tavik::gate {

/// Calls that are alike enough for one exemption to cover them, where the whole capability would be too much.
struct ExemptScope {
    std::string key;
    std::string label;
};

/// A call that needs the user's approval.
struct Question {
    Action action;
    std::string args_preview;
    std::optional<std::vector<BatchItemPreview>> batch_items;
    std::optional<std::string> batch_id;
    /// Which exemption may cover the call, or be left behind by approving it.
    bool exemptible_by_name = false;
    std::optional<ExemptScope> scope;
};

/// `tool` is null for a capability that the user defined.
Question question_about(Action action, const Builtin* tool, const Json& args);

/// Shows why the tool itself wants the user asked, and takes the call out of every exemption's reach.
void insist_on_asking(Question& question, std::string reason);

}  // namespace tavik::gate
