#include "vault/encryption_service.h"

#include "base/text.h"

namespace tavik::vault {

namespace {

Status text_only(std::string_view value) {
    if (const auto valid = valid_utf8_length(value); valid < value.size()) {
        return encryption_failed("凭据值非 UTF-8: invalid utf-8 sequence from index {}", valid);
    }
    return {};
}

}  // namespace

Result<Secret> VaultKey::decrypt_credential_value(const Sealed& sealed) const {
    auto value = TRY(open(sealed));
    TRY(text_only(value.expose()));
    return value;
}

ValueOpener::~ValueOpener() {
    wipe(plaintext_);
}

Result<std::string_view> ValueOpener::open_text(std::string_view nonce, std::string_view ciphertext) {
    const size_t size = ciphertext.size() - std::min(ciphertext.size(), crypto::tag_size);
    if (plaintext_.size() < size) {
        // Grown only once wiped, so that no earlier value stays behind in the memory given back.
        wipe(plaintext_);
        plaintext_.resize(size);
    }
    TRY(opener_.open_into(nonce, ciphertext, plaintext_));
    const std::string_view opened(plaintext_.data(), size);
    TRY(text_only(opened));
    return opened;
}

}  // namespace tavik::vault
