// What the sign-in reads from outside: the browser's request to the callback server, the form in it, the token
// endpoint's answer as we store it, and the ID token.
#include "fuzz.h"
#include "mail/oauth/sign_in.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    (void)mail::read_oauth_callback(input);
    (void)mail::form_decode(input);
    (void)mail::id_token_email(input);
    if (const auto tokens = mail::read_oauth_tokens(input)) {
        // What was read is written back as it was read.
        if (mail::read_oauth_tokens(mail::serialize_oauth_tokens(*tokens))->refresh_token != tokens->refresh_token)
            __builtin_trap();
    }
}

}  // namespace tavik::fuzzing
