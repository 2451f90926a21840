#pragma once

#include "base/process.h"

namespace tavik {

/// A run whose secrets travel in the environment alone, never on the command line.
struct SecretChildRequest {
    std::string program;
    std::vector<std::string> args;
    fs::path cwd;
    EnvironmentPairs env;
    EnvironmentPairs secret_env;  ///< Set after `env`; the values are masked in the output.
    std::vector<std::string> env_remove;
    Duration timeout;
    size_t max_output_bytes;  ///< For each stream; its end is kept.
};

struct SecretChildOutput {
    std::string out;
    std::string err;
    std::optional<int> exit_code;  ///< Absent for a child that a signal ended.
};

Result<SecretChildOutput> run_secret_child(const SecretChildRequest& request, std::stop_token stop);

/// Masks first and cuts afterwards, so that the cut never leaves a piece of a secret.
/// `already_dropped` counts bytes that were lost before the start of `raw`.
std::string redact_child_output(size_t max_output_bytes, const std::vector<std::string>& secrets, std::string_view raw,
                                uint64_t already_dropped = 0);

}  // namespace tavik
