// Every address from outside goes through this parser before anything connects to it.
#include "base/encoding.h"
#include "base/masking.h"
#include "base/text.h"
#include "fuzz.h"
#include "net/url.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    for (const auto& parse : {&net::Url::parse, &net::Url::parse_keeping_dot_segments}) {
        const auto url = parse(input);
        if (!url) continue;
        // A serialised address parses to itself.
        const auto again = parse(url->href());
        if (!again || again->href() != url->href()) __builtin_trap();
    }
    (void)net::validate_url_arg(input);
    // A mirror's address names the secrets that its errors are masked for: each is a piece of the address, as
    // written or decoded.
    for (const auto& secret : link_secrets(input)) {
        if (!contains(input, secret) && !contains(percent_decode(input), secret)) __builtin_trap();
    }
}

}  // namespace tavik::fuzzing
