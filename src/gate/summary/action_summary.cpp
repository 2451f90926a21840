#include "gate/summary/action_summary.h"

#include "gate/summary/catalogue.h"
#include "gate/tiers.h"

namespace tavik::gate {

std::optional<ActionSummary> action_summary(std::string_view name, const Json& args) {
    // The entries of these tools describe going public; their other changes have none.
    if (name.ends_with("_repo_update") && !makes_repository_public(name, args)) return std::nullopt;

    for (const auto catalogue :
         {working_copy_summaries(), forge_summaries(), publishing_summaries(), storage_summaries(),
          credential_summaries(), outbound_summaries(), sharing_summaries()}) {
        for (const auto& entry : catalogue) {
            if (entry.tool == name) return entry.summarize({name, args});
        }
    }
    return std::nullopt;
}

}  // namespace tavik::gate
