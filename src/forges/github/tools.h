#pragma once

#include "forges/github/github.h"

// `github` must outlive the tools.
namespace tavik::forges::github {

std::vector<Builtin> administration_tools(const GitHub& github);
std::vector<Builtin> ref_tools(const GitHub& github);
std::vector<Builtin> secret_tools(const GitHub& github);
/// Pushes a code-signing profile into a repository's secrets.
std::vector<Builtin> signing_secret_tools(const GitHub& github);
std::vector<Builtin> release_tools(const GitHub& github);
std::vector<Builtin> download_tools(const GitHub& github);
std::vector<Builtin> run_tools(const GitHub& github);
std::vector<Builtin> run_control_tools(const GitHub& github);
std::vector<Builtin> actions_settings_tools(const GitHub& github);
Builtin github_job_logs(const GitHub& github);
Builtin github_run_wait(const GitHub& github);
Builtin github_billing_actions(const GitHub& github);

/// All of the above.
std::vector<Builtin> github_tools(const GitHub& github);

}  // namespace tavik::forges::github
