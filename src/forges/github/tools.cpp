/*
 * Gathers the GitHub tools from nine groups and three single builders into one list.
 */
#include "forges/github/tools.h"

namespace tavik::forges::github {

std::vector<Builtin> github_tools(const GitHub& github) {
    std::vector<Builtin> tools;
    for (const auto family : {administration_tools, ref_tools, secret_tools, signing_secret_tools, release_tools,
                              download_tools, run_tools, run_control_tools, actions_settings_tools}) {
        std::ranges::move(family(github), std::back_inserter(tools));
    }
    tools.insert(tools.end(), {github_job_logs(github), github_run_wait(github), github_billing_actions(github)});
    // Must come after all insertions, or tools added later would lack the credential check. It
    // replaces a `prepare` set by a group.
    for (auto& tool : tools) tool.prepare = credential_check(github.forges);
    return tools;
}

}  // namespace tavik::forges::github
