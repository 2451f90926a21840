#pragma once

#include <functional>

#include "crypto/secret.h"
#include "mail/records.h"

namespace tavik::mail {

/// An account's login secret: the stored authorisation code, or an OAuth access token.
struct MailAuth {
    enum class Kind { AuthCode, AccessToken };

    Kind kind = Kind::AuthCode;
    Secret secret;
};

/// Gets an account's login secret right before its session opens.
using MailSecrets = std::function<Result<MailAuth>(const MailAccount&)>;

}  // namespace tavik::mail
