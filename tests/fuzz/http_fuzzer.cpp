// Pieces of HTTP answers that we read ourselves rather than through the client library.
#include "fuzz.h"
#include "net/http_message.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    (void)net::parse_content_range(input);
    (void)net::is_header_value(input);
}

}  // namespace tavik::fuzzing
