// Every address from outside goes through this parser before anything connects to it.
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
}

}  // namespace tavik::fuzzing
