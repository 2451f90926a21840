#include "share/identity.h"

#include "base/encoding.h"
#include "crypto/x25519.h"
#include "share/recipient_code.h"

namespace tavik::share {
namespace {

struct IdentityRow {
    std::string public_key;
    std::string secret_cipher;
    std::string secret_nonce;
    std::optional<std::string> created_at;
};
TAVIK_RECORD(IdentityRow, public_key, secret_cipher, secret_nonce, created_at)

Result<std::optional<IdentityRow>> load_share_identity(store::Database& db) {
    return db.query_one<IdentityRow>(
        "SELECT public_key, secret_cipher, secret_nonce, created_at FROM share_identity WHERE id = 'default'");
}

}  // namespace

Result<ShareIdentity> IdentityStore::get_or_create() {
    if (const auto row = TRY(load_share_identity(db_))) {
        const auto key = TRY(parse_public_key_hex(row->public_key));
        return ShareIdentity{recipient_code_format(key), row->created_at.value_or("")};
    }
    return store_new(false);
}

Result<ShareIdentity> IdentityStore::regenerate() {
    return store_new(true);
}

Result<ShareIdentity> IdentityStore::store_new(bool replace) {
    const auto pair = TRY(crypto::generate_x25519_key_pair());
    const auto public_hex = hex_encode(pair.public_key);
    {
        const auto key = encryption_.vault_key();
        const auto sealed = TRY(key.seal(pair.secret.expose()));
        // Of two first calls, the one that comes second keeps the first one's pair.
        const auto on_conflict =
            replace ? "DO UPDATE SET public_key = excluded.public_key, secret_cipher = excluded.secret_cipher, "
                      "secret_nonce = excluded.secret_nonce, created_at = datetime('now','localtime')"
                    : "DO NOTHING";
        TRY(db_.execute(fmt::format("INSERT INTO share_identity (id, public_key, secret_cipher, secret_nonce) "
                                    "VALUES ('default', ?1, ?2, ?3) ON CONFLICT(id) {}",
                                    on_conflict),
                        {public_hex, store::Blob{sealed.ciphertext}, store::Blob{sealed.nonce}}));
    }
    return read_back(recipient_code_format(pair.public_key));
}

Result<ShareIdentity> IdentityStore::read_back(const std::string& code) {
    const auto row = TRY(load_share_identity(db_));
    if (!row) return ShareIdentity{code, ""};
    const auto key = TRY(parse_public_key_hex(row->public_key));
    return ShareIdentity{recipient_code_format(key), row->created_at.value_or("")};
}

std::optional<Secret> IdentityStore::secret_for_opening() const {
    const auto key = encryption_.vault_key();
    const auto row = ok(load_share_identity(db_));
    if (!row || !*row) return std::nullopt;
    auto secret = ok(key.open({(*row)->secret_cipher, (*row)->secret_nonce}));
    if (!secret || secret->size() != crypto::x25519_key_size) return std::nullopt;
    return secret;
}

}  // namespace tavik::share
