#pragma once

#include <functional>

#include "base/masking.h"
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

/// How much of a server's words an error quotes.
inline constexpr size_t quoted_server_chars = 300;

/// How a session quotes what its server said: every form in which the login went out masked, then every secret of the
/// work at hand (the call's, or the background's), and only then cut.
class ServerQuoter final : public Quoter {
public:
    ServerQuoter(std::string_view address, const MailAuth& auth, const Quoter* work);

    std::string mask(std::string_view server_text) const override;
    /// The start of the masked words, as errors hold them.
    std::string words(std::string_view server_text) const { return quote(server_text, quoted_server_chars); }

private:
    std::string address_;
    MailAuth auth_;
    const Quoter* work_;
};

/// Gets an account's login secret right before its session opens.
using MailSecrets = std::function<Result<MailAuth>(const MailAccount&)>;

}  // namespace tavik::mail
