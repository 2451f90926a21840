#pragma once

#include "gate/summary/action_summary.h"

namespace tavik::gate {

struct BatchItemPreview {
    std::string method;
    std::string url;
    std::optional<std::string> body;
};
TAVIK_RECORD(BatchItemPreview, method, url, (body, omit_empty))

/// What the user is shown.
struct ApprovalRequest {
    std::string request_id;
    std::string capability_name;
    std::string capability_description;
    std::optional<std::string> caller;
    std::string args_preview;
    std::optional<ActionSummary> action_summary;
    uint64_t timeout_secs = 0;
    std::optional<std::string> batch_id;
    /// Whether approving can leave an exemption behind.
    bool exemptible = false;
    /// What that exemption would cover, when it is less than the whole capability.
    std::optional<std::string> exempt_scope;
    std::optional<std::vector<BatchItemPreview>> batch_items;
};
TAVIK_RECORD(ApprovalRequest, request_id, capability_name, capability_description, caller, args_preview,
             (action_summary, omit_empty), timeout_secs, (batch_id, omit_empty), exemptible, (exempt_scope, omit_empty),
             (batch_items, omit_empty))

struct TimeWindow {
    uint64_t minutes = 0;
    std::optional<uint32_t> max_uses;
};
TAVIK_RECORD(TimeWindow, minutes, max_uses)

/// "approve", "approve_session", "deny" or {"approve_timed": {minutes, max_uses}}.
struct ApprovalDecision {
    enum class Kind { Deny, Approve, ApproveSession, ApproveTimed };

    Kind kind = Kind::Deny;
    TimeWindow window;  ///< Only for `ApproveTimed`.
};

}  // namespace tavik::gate

template <>
struct tavik::Codec<tavik::gate::ApprovalDecision> {
    static ReadStatus read(const Json& value, gate::ApprovalDecision& target);
};
