/*
 * Calls each tool group with the same frame and moves the results into one vector, which keeps the
 * order of the list below.
 */
#include "forges/hosting/groups.h"

namespace tavik::forges {

std::vector<gate::Builtin> hosting_tools(const Hosting& frame) {
    using namespace hosting;
    std::vector<Builtin> tools;
    for (const auto group : {repository_tools, administration_tools, history_tools, file_tools, issue_tools,
                             pull_request_tools, release_tools}) {
        std::ranges::move(group(frame), std::back_inserter(tools));
    }
    return tools;
}

}  // namespace tavik::forges
