// The JSON reader takes what pages, agents and every web service send.
#include "base/json_parser.h"
#include "fuzz.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    detail::JsonSpan span;
    const auto kept = detail::parse_json(input, detail::RepeatedKeys::Keep, &span);
    const auto last = parse_json(input);
    if (kept.has_value() != last.has_value()) __builtin_trap();
    // What we write, we read back as it was.
    if (last && parse_json(dump_json(*last)) != last) __builtin_trap();
}

}  // namespace tavik::fuzzing
