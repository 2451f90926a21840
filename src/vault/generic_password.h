#pragma once

#include "crypto/secret.h"

namespace tavik::vault {

/// The JSON form of a `generic_password` value. A stored value may also be a bare password.
struct GenericPwValue {
    Secret password;
    std::optional<std::string> url;
    std::vector<std::string> urls;
    std::optional<Secret> totp_secret;
    std::optional<std::string> notes;
};
TAVIK_RECORD(GenericPwValue, (password, defaulted), url, (urls, defaulted), totp_secret, notes)

Result<GenericPwValue> parse_generic_password_value(const Secret& value);

/// The password of a value in either form; empty when it holds none.
Secret password_of_value(const Secret& value);

}  // namespace tavik::vault
