#pragma once

#include "crypto/secret.h"

namespace tavik::mail {

/// An account's login secret: the stored authorisation code, or an OAuth access token.
struct MailAuth {
    enum class Kind { AuthCode, AccessToken };

    Kind kind = Kind::AuthCode;
    Secret secret;
};

}  // namespace tavik::mail
