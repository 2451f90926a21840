#pragma once

#include "base/record.h"
#include "store/database.h"
#include "vault/encryption_service.h"

// This machine's recipient identity: one X25519 key pair, made when first asked for. The public key is public; the
// secret is sealed under the master key, whose rotation re-seals it.
namespace tavik::share {

struct ShareIdentity {
    std::string code;
    std::string created_at;  ///< Empty when the row can't be read back.
};
TAVIK_CAMEL_RECORD(ShareIdentity, code, created_at)

class IdentityStore {
public:
    IdentityStore(store::Database& db, const vault::EncryptionService& encryption) : db_(db), encryption_(encryption) {}

    /// Two first calls at once store one key pair, and both return its code.
    Result<ShareIdentity> get_or_create();
    /// A new key pair; packs made for the old code open here only with their passphrase from now on.
    Result<ShareIdentity> regenerate();

    /// The secret that opens packs made for this machine, or nothing when there is none or it can't be opened: the
    /// receiver then goes on with the passphrase.
    std::optional<Secret> secret_for_opening() const;

private:
    Result<ShareIdentity> store_new(bool replace);
    Result<ShareIdentity> read_back(const std::string& code);

    store::Database& db_;
    const vault::EncryptionService& encryption_;
};

}  // namespace tavik::share
