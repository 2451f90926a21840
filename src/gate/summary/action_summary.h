#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"

namespace tavik::gate {

enum class Risk { High, Medium, Low };
TAVIK_ENUM(Risk, "high", "medium", "low")

struct SummaryFact {
    std::string label;
    std::string value;
};
TAVIK_RECORD(SummaryFact, label, value)

/// What an agent is about to do, in words for the user.
struct ActionSummary {
    std::string verb;
    Risk risk = Risk::Medium;
    /// What can't be undone, or is exposed.
    std::optional<std::string> consequence = {};
    std::string target;
    std::vector<SummaryFact> facts = {};
};
TAVIK_RECORD(ActionSummary, verb, risk, (consequence, omit_empty), target, facts)

/// The fact that only the vault can add to the summary of `credential_import_from_file`.
SummaryFact import_mode_fact(bool credential_exists, const Json& args);

}  // namespace tavik::gate
