// A header block as a server sends it: the plain reading must give what the whole message parser gives.
#include <cstdlib>
#include <iostream>

#include "fuzz.h"
#include "mail/mime.h"

namespace tavik::fuzzing {
namespace {

bool same(const mail::HeaderSummary& a, const mail::HeaderSummary& b) {
    return a.from_addr == b.from_addr && a.from_name == b.from_name && a.first_to == b.first_to &&
           a.subject == b.subject && a.message_id == b.message_id && a.date == b.date;
}

}  // namespace

void fuzz(std::string_view input) {
    if (!same(mail::parse_header_block(input), mail::parse_header_block_as_message(input))) {
        std::cerr << "the two readings of a header block differ\n";
        std::abort();
    }
}

}  // namespace tavik::fuzzing
