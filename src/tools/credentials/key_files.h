#pragma once

#include <deque>
#include <map>
#include <mutex>

#include "gate/local_paths.h"
#include "gate/tool.h"
#include "vault/credentials.h"

namespace tavik::tools {

/// Limits how often one credential is compared, since every answer tells whether a guess was right.
class CompareAttempts {
public:
    explicit CompareAttempts(const Clock& clock) : clock_(clock) {}

    Status count(const std::string& credential_name);

private:
    const Clock& clock_;
    std::mutex mutex_;
    std::map<std::string, std::deque<Duration>> recent_;
};

/// Moves credentials between the vault and files, past the agent.
struct KeyFiles {
    const vault::CredentialRows& rows;
    vault::Credentials& credentials;
    const vault::AccessChain& access;
    const gate::LocalPaths& paths;
    CompareAttempts attempts;
};

std::vector<gate::Builtin> key_file_tools(KeyFiles& files);

}  // namespace tavik::tools
