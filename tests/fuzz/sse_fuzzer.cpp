// A model's event stream, for both protocols, in the pieces in which it arrives; the deltas that the pages get, joined
// as they are sent, must add up to the same text and calls.
#include <cstdlib>
#include <iostream>
#include <map>

#include "fuzz.h"
#include "llm/stream_parser.h"

namespace tavik::fuzzing {
namespace {

/// What a listener that appends the deltas ends with: each block's text and each call's input, and the other events.
std::pair<std::map<std::pair<int, uint64_t>, std::string>, size_t> appended(
    const std::vector<llm::ParserEvent>& events) {
    std::map<std::pair<int, uint64_t>, std::string> pieces;
    size_t others = 0;
    for (const auto& event : events) {
        if (const auto* text = std::get_if<llm::TextDelta>(&event))
            pieces[{0, text->index}] += text->text;
        else if (const auto* input = std::get_if<llm::ToolInputDelta>(&event))
            pieces[{1, input->index}] += input->partial_json;
        else
            ++others;
    }
    return {pieces, others};
}

}  // namespace

void fuzz(std::string_view input) {
    for (const auto protocol : {llm::ProviderKind::OpenAiCompatible, llm::ProviderKind::Anthropic}) {
        llm::StreamParser parser(protocol);
        parser.keep_thinking(true);
        std::vector<llm::ParserEvent> events;
        std::vector<llm::ParserEvent> joined;
        const auto take = [&](std::vector<llm::ParserEvent> fresh) {
            events.insert(events.end(), fresh.begin(), fresh.end());
            llm::join_adjacent_deltas(fresh);
            joined.insert(joined.end(), fresh.begin(), fresh.end());
        };
        in_pieces(input, [&](std::string_view piece) {
            std::vector<llm::ParserEvent> fresh;
            parser.feed(piece, fresh);
            take(std::move(fresh));
        });
        std::vector<llm::ParserEvent> last;
        (void)std::move(parser).finish(last);
        take(std::move(last));
        if (appended(events).first != appended(joined).first) {
            std::cerr << "joined deltas add up to another text\n";
            std::abort();
        }
    }
}

}  // namespace tavik::fuzzing
