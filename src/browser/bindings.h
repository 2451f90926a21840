#pragma once

#include "browser_proxy/environments.h"
#include "store/database.h"

// Which saved environment owns a vault credential: a login used in two environments would link them for the sites.
namespace tavik::browser {

struct CredentialBinding {
    std::string credential_id;
    std::string env_id;
    bool operator==(const CredentialBinding&) const = default;
};
TAVIK_RECORD(CredentialBinding, credential_id, env_id)

class CredentialBindings {
public:
    CredentialBindings(store::Database& db, const browser_proxy::BrowserEnvs& envs) : db_(db), envs_(envs) {}

    Result<std::vector<CredentialBinding>> list() const;
    /// Makes `credential_ids` exactly the credentials of the environment, moving those that another one had.
    Status set(const std::string& env_id, const std::vector<std::string>& credential_ids);
    /// Whether filling the credential in `env_id` crosses environments, which only `allow_cross` permits.
    Result<bool> check(const std::string& credential_id, const std::string& env_id, bool allow_cross) const;

private:
    store::Database& db_;
    const browser_proxy::BrowserEnvs& envs_;
};

}  // namespace tavik::browser
