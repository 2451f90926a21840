#include "vault/encryption_service.h"

#include "base/text.h"

namespace tavik::vault {

Result<Secret> VaultKey::decrypt_credential_value(const Sealed& sealed) const {
    auto value = TRY(open(sealed));
    if (const auto valid = valid_utf8_length(value.expose()); valid < value.size()) {
        return encryption_failed("凭据值非 UTF-8: invalid utf-8 sequence from index {}", valid);
    }
    return value;
}

}  // namespace tavik::vault
