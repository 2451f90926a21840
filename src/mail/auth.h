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

/// A server's words with every form in which the login went to it masked, for a server may repeat what it was sent.
std::string without_login(std::string_view server_text, std::string_view address, const MailAuth& auth);

/// Gets an account's login secret right before its session opens.
using MailSecrets = std::function<Result<MailAuth>(const MailAccount&)>;

}  // namespace tavik::mail
