#include "vault/encryption_service.h"

#include "base/text.h"

namespace tavik::vault {

namespace {

Result<Secret> text_only(Secret value) {
    if (const auto valid = valid_utf8_length(value.expose()); valid < value.size()) {
        return encryption_failed("凭据值非 UTF-8: invalid utf-8 sequence from index {}", valid);
    }
    return value;
}

}  // namespace

Result<Secret> VaultKey::decrypt_credential_value(const Sealed& sealed) const {
    return text_only(TRY(open(sealed)));
}

Result<Secret> ValueOpener::decrypt_credential_value(const Sealed& sealed) {
    return text_only(TRY(opener_.open(sealed)));
}

}  // namespace tavik::vault
