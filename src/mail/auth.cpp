/*
 * Masks the login in text that came back from a mail server: the secret as it is, as a quoted
 * string and inside two base64 forms. ServerQuoter runs this first and the work's own Quoter, if
 * there is one, on the result.
 */
#include "mail/auth.h"

#include "base/encoding.h"
#include "base/masking.h"
#include "base/text.h"
#include "mail/imap/command.h"

namespace tavik::mail {

std::string without_login(std::string_view server_text, std::string_view address, const MailAuth& auth) {
    const auto& secret = auth.secret.expose();
    // As IMAP LOGIN quotes it, and as AUTH PLAIN and XOAUTH2 carry it in base64.
    std::vector<std::string> forms = {secret, base64_encode(fmt::format("{}{}{}{}", '\0', address, '\0', secret))};
    // A secret that a builder refuses, for instance one with a line break, has no such form, and
    // the list goes without it.
    if (auto quoted = imap::quoted_string(secret)) forms.push_back(std::move(*quoted));
    if (auto initial = imap::xoauth2_initial_response(address, auth.secret)) forms.push_back(initial->expose());
    return redact_secrets(server_text, forms);
}

// Address and secret are copied, but `work` is kept as a pointer and must outlive this object.
ServerQuoter::ServerQuoter(std::string_view address, const MailAuth& auth, const Quoter* work)
    : address_(address), auth_{auth.kind, Secret(std::string(auth.secret.expose()))}, work_(work) {}

std::string ServerQuoter::mask(std::string_view server_text) const {
    auto masked = without_login(to_utf8_lossy(server_text), address_, auth_);
    return work_ ? work_->mask(masked) : masked;
}

}  // namespace tavik::mail
