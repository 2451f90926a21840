#pragma once

#include "base/process.h"

namespace tavik::git {

using GitArgs = std::vector<std::string>;
using GitEnv = EnvironmentPairs;

/// Where and for whom git runs.
struct GitSite {
    std::optional<std::string> cwd;
    std::stop_token stop;
};

/// The streams are UTF-8.
struct GitOutput {
    std::string out;
    std::string err;
    int code = 0;
};

/// Long for the subcommands that use the network.
std::chrono::seconds git_timeout(const GitArgs& args);

/// Runs the system's git, in English and with no way to prompt. Its exit code is for the caller to judge.
Result<GitOutput> run_git(const GitSite& site, const GitArgs& args, const GitEnv& env);
/// The standard output of a run that succeeded.
Result<std::string> require_git_success(const GitArgs& args, GitOutput output);
Result<std::string> run_git_checked(const GitSite& site, const GitArgs& args, const GitEnv& env);
/// For commands that need no credential.
Result<std::string> run_git_local(const GitSite& site, const GitArgs& args);

}  // namespace tavik::git
