#pragma once

#include "crypto/secret.h"

namespace tavik::vault {

/// The value of a `maven_central` credential.
struct MavenProfile {
    std::string portal_namespace;
    std::string portal_username;
    Secret portal_password;
    std::optional<std::string> gpg_key_id;
    std::optional<Secret> gpg_passphrase;
    std::optional<Secret> gpg_private_key_base64;
    std::optional<std::string> note;
};
TAVIK_RECORD(MavenProfile, (portal_namespace, key("namespace"), defaulted), (portal_username, defaulted),
             (portal_password, defaulted), (gpg_key_id, omit_empty), (gpg_passphrase, omit_empty),
             (gpg_private_key_base64, omit_empty), (note, omit_empty))

/// A failure's text is the reader's bare message.
Result<MavenProfile> parse_maven_profile(const Secret& value);

/// The value of `Authorization` for the Central Portal.
Secret portal_bearer_header(const MavenProfile& profile);

}  // namespace tavik::vault
