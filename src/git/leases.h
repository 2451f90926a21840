#pragma once

#include "git/runner.h"

// A forced push replaces only what the remote was just seen to hold.
namespace tavik::git {

/// The remote's object name for that full ref, if it has one.
Result<std::optional<std::string>> ls_remote(const GitSite& site, const std::string& url, const std::string& ref,
                                             const GitEnv& env);

/// Both give nothing for a ref that the remote lacks, and the bare option when the remote can't be read.
std::optional<std::string> lease_for_branch(const GitSite& site, const std::string& url, const std::string& branch,
                                            const GitEnv& env, const std::optional<std::string>& lease_sha);
std::optional<std::string> lease_for_tag(const GitSite& site, const std::string& url, const std::string& tag,
                                         const GitEnv& env);

}  // namespace tavik::git
