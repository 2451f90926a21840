#pragma once

#include "vault/access_chain.h"

namespace tavik::vault {

/// How the user's own pages and watchers get a secret: no token's scope and no list of capabilities applies.
struct UserAccess {
    const CredentialRows& rows;
    const EncryptionService& encryption;
    LeakWatch& leak_watch;
    const Clock& clock;

    /// Checks expiry, decrypts, counts the use and tells the leak watch. The kind is the caller's to check.
    Result<OpenCredential> load_credential_for_kind(std::string_view name) const;
};

}  // namespace tavik::vault
