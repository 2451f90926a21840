// Outside input, mutated at random: a model endpoint's event stream must read the same in any pieces as whole, and a
// model's answers must give the readers only what their object holds. A failure prints the seed; TAVIK_RANDOM_SEED
// replays it. The fuzzers of tests/fuzz look for crashes in the same readers for longer.

#include <random>

#include "llm/answer_text.h"
#include "llm/classify.h"
#include "llm/stream_parser.h"

namespace tavik::test {
namespace {

using namespace llm;

constexpr int rounds = 300;

// A value that is not a number makes stoull throw. Without the variable each test draws its own
// seed; with it both start from the same one. The standard leaves the distributions' algorithms
// open, so a seed replays reliably only with the same standard library.
uint64_t first_seed() {
    const auto* given = std::getenv("TAVIK_RANDOM_SEED");
    return given ? std::stoull(given) : std::random_device()();
}

// Well-formed streams to start from, one for each protocol. They hold what is easily broken by a
// cut: tool arguments spread over two events, both kinds of line ending, a comment line,
// characters of several bytes, and an error that arrives before the closing event.
const std::vector<std::pair<ProviderKind, std::string>> streams = {
    {ProviderKind::OpenAiCompatible,
     "data: {\"model\":\"m\",\"choices\":[{\"delta\":{\"content\":\"Hel\",\"reasoning_content\":\"r\"}}]}\n\n"
     "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c1\",\"function\":{\"name\":\"f\","
     "\"arguments\":\"{\\\"a\\\":\"}}]}}]}\n\n"
     "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"1}\"}}]}}]}\r\n\r\n"
     "data: {\"choices\":[{\"finish_reason\":\"tool_calls\",\"delta\":{}}],\"usage\":{\"prompt_tokens\":3,"
     "\"completion_tokens\":2}}\n\n"
     "data: [DONE]\n\n"},
    {ProviderKind::Anthropic,
     "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"model\":\"c\",\"usage\":"
     "{\"input_tokens\":5}}}\n\n"
     "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":"
     "{\"type\":\"text\",\"text\":\"\"}}\n\n"
     ": keep-alive\n\n"
     "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":"
     "{\"type\":\"text_delta\",\"text\":\"你好\"}}\n\n"
     "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":1,\"content_block\":"
     "{\"type\":\"tool_use\",\"id\":\"t1\",\"name\":\"look\",\"input\":{}}}\n\n"
     "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":"
     "{\"type\":\"input_json_delta\",\"partial_json\":\"{\\\"q\\\":\"}}\n\n"
     "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":"
     "{\"type\":\"input_json_delta\",\"partial_json\":\"2}\"}}\n\n"
     "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"tool_use\"},"
     "\"usage\":{\"output_tokens\":4}}\n\n"
     "event: error\ndata: {\"type\":\"error\",\"error\":{\"message\":\"overloaded\"}}\n\n"
     "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n"},
};

// Fragments that mean something to a reader of event streams or JSON, so that mutations reach
// deeper than random bytes would. Two are broken UTF-8: \xff occurs in no valid text, and \xe4\xbd
// begins a character of three bytes but lacks the last.
const std::vector<std::string> pieces = {
    "\n", "\r",     "\r\n", "\n\n", "data: ",   "event: ", "{",      "}",       "\"",
    ":",  "[DONE]", "\\",   "\xff", "\xe4\xbd", " ",       "data:[", "id: 1\n", "retry: 9\n"};

std::string mutated(std::string text, std::mt19937_64& random) {
    const auto steps = std::uniform_int_distribution<int>(1, 6)(random);
    // The check for empty text guards the next line, where size() - 1 would wrap around to a huge
    // number.
    for (int i = 0; i < steps && !text.empty(); ++i) {
        const auto at = std::uniform_int_distribution<size_t>(0, text.size() - 1)(random);
        switch (std::uniform_int_distribution<int>(0, 4)(random)) {
            case 0:
                text[at] = static_cast<char>(random());
                break;
            case 1:
                text.insert(at, pieces[random() % pieces.size()]);
                break;
            case 2:
                // erase stops at the end of the text, so a count that reaches past it is fine. The
                // same holds for substr below.
                text.erase(at, std::uniform_int_distribution<size_t>(1, 40)(random));
                break;
            case 3:
                // Repeats a stretch in place. substr returns a copy, so the text can be inserted
                // into itself: "abcdef" at 2 with length 3 becomes "abcdecdef".
                text.insert(at, text.substr(at, std::uniform_int_distribution<size_t>(1, 80)(random)));
                break;
            default:
                // Cuts the text off as a broken connection would. At 0 nothing is left and the
                // loop ends.
                text.resize(at);
        }
    }
    return text;
}

struct Reading {
    std::vector<ParserEvent> events;
    AssembledResponse answer;
};

// The cuts must ascend and lie within the bytes. Ten bytes with cuts 0 and 4 are fed as an empty
// piece, bytes 0 to 3 and bytes 4 to 9. Without cuts everything goes in at once.
Reading read_in_pieces(ProviderKind kind, std::string_view bytes, const std::vector<size_t>& cuts) {
    StreamParser parser(kind);
    // The id is fixed, so two readings of the same bytes cannot differ because of it.
    parser.set_id("fuzz");
    Reading reading;
    size_t from = 0;
    for (const auto cut : cuts) {
        parser.feed(bytes.substr(from, cut - from), reading.events);
        from = cut;
    }
    parser.feed(bytes.substr(from), reading.events);
    // finish uses up the parser and may still add events. They go into the same list, so the
    // comparison covers them too.
    reading.answer = std::move(parser).finish(reading.events);
    return reading;
}

TEST(RandomInputs, AStreamReadsTheSameInAnyPiecesAsWhole) {
    const auto seed = first_seed();
    std::mt19937_64 random(seed);
    for (int round = 0; round < rounds; ++round) {
        const auto& [kind, stream] = streams[random() % streams.size()];
        // Round 0 takes the stream unchanged, so a well-formed one is compared in every run,
        // whatever the seed.
        const auto bytes = round == 0 ? stream : mutated(stream, random);
        std::vector<size_t> cuts;
        // The first cut is at 0, so the parser also meets an empty piece. The steps of 1 to 24
        // bytes let cuts fall inside a line ending, a field name or a character.
        for (size_t at = 0; at < bytes.size(); at += std::uniform_int_distribution<size_t>(1, 24)(random))
            cuts.push_back(at);
        const auto whole = read_in_pieces(kind, bytes, {});
        const auto split = read_in_pieces(kind, bytes, cuts);
        // The events are compared before the assembled answer, as they show more closely where the
        // readings part. The round is printed because the generator runs on from round to round: a
        // replay has to pass through the earlier ones.
        ASSERT_EQ(split.events, whole.events) << "seed " << seed << ", round " << round << ":\n" << bytes;
        ASSERT_EQ(dump_json(split.answer.content), dump_json(whole.answer.content)) << "seed " << seed;
        ASSERT_EQ(split.answer.outcome, whole.answer.outcome) << "seed " << seed;
        ASSERT_EQ(split.answer.usage, whole.answer.usage) << "seed " << seed;
        ASSERT_EQ(split.answer.stop_reason, whole.answer.stop_reason) << "seed " << seed;
    }
}

TEST(RandomInputs, AModelsAnswerNeverBreaksItsReaders) {
    const auto seed = first_seed();
    std::mt19937_64 random(seed);
    // The object sits between other words, as in a chatty answer. Its items include an empty tag
    // and tags that are null, and it also has a second list that is not about items.
    const std::string answer =
        R"(Here: {"items":[{"id":"a","folder":" 购物 ","tags":["x",""],"reason":"r"},{"id":"b","tags":null}],)"
        R"("commits":[{"files":["f"],"message":"m"}]} done)";
    for (int round = 0; round < rounds; ++round) {
        // Each round mutates the original answer again, so damage does not pile up and the later
        // rounds still contain objects.
        const auto text = mutated(answer, random);
        const auto object = object_in_answer(text);
        if (object) {
            ASSERT_TRUE(object->is_object()) << "seed " << seed << ": " << text;
        }
        // Called even when no object was found, in which case the bound below is 0 and the reader
        // must return nothing. With an object, the count may be lower than its list but not
        // higher.
        const auto items = parse_ai_classify_items(text);
        // Only what the object's list holds, each item with its id.
        ASSERT_LE(items.size(), object ? elements(member(*object, "items")).size() : 0) << "seed " << seed;
    }
}

}  // namespace
}  // namespace tavik::test
