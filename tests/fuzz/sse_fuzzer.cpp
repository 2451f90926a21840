// A model's event stream, for both protocols, in the pieces in which it arrives.
#include "fuzz.h"
#include "llm/stream_parser.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    for (const auto protocol : {llm::ProviderKind::OpenAiCompatible, llm::ProviderKind::Anthropic}) {
        llm::StreamParser parser(protocol);
        parser.keep_thinking(true);
        std::vector<llm::ParserEvent> events;
        in_pieces(input, [&](std::string_view piece) { parser.feed(piece, events); });
        (void)std::move(parser).finish(events);
    }
}

}  // namespace tavik::fuzzing
