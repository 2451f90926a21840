/*
 * Collects the GitLab tools from all groups and gives each the same credential kind, instance
 * warning and credential check.
 */
#include "forges/gitlab/tools.h"

#include "forges/gitlab/groups.h"

namespace tavik::forges {

std::vector<gate::Builtin> gitlab_tools(const Forges& forges) {
    using namespace gitlab;
    std::vector<Builtin> tools;
    for (const auto group : {project_tools, administration_tools, history_tools, file_tools, issue_tools,
                             merge_request_tools, release_tools}) {
        std::ranges::move(group(forges), std::back_inserter(tools));
    }
    for (auto& tool : tools) {
        tool.credential_kind = vault::CredentialKind::GitlabToken;
        // bind_front stores copies of its arguments; cref makes it hold a reference to forges
        // instead.
        tool.reason_to_ask = std::bind_front(foreign_instance_warning, std::cref(forges));
        tool.prepare = gitlab_credential_check(forges);
    }
    return tools;
}

}  // namespace tavik::forges
