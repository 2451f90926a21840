/*
 * Feeds StreamParser with server-sent events in chunks cut at awkward places, and checks both of
 * its results: the events it appends to the caller's list during feed and finish, and the response
 * assembled at the end. The order of calls is settings first (set_id, keep_thinking), then feed
 * for the chunks in order, then finish or partial on the moved parser, which ends its use.
 * OpenAI-style and Anthropic streams both come out as the same event types and content blocks.
 * Further tests cover size limits, the cost of long lines, broken endings and
 * join_adjacent_deltas, which works on a finished list of events.
 */
#include "llm/stream_parser.h"

#include <ctime>

#include "llm/hostile_streams.h"
#include "support/patience.h"

namespace tavik::test {
namespace {

using namespace llm;
using testing::ElementsAre;

// The events include those that finish adds, in the order they were emitted.
struct Parsed {
    std::vector<ParserEvent> events;
    AssembledResponse response;
};

/// Feeds the chunks as they would arrive, then finishes.
Parsed parse(ProviderKind protocol, std::initializer_list<std::string_view> chunks, std::string id = "p") {
    StreamParser parser{protocol};
    // Set before the first chunk, because ids invented for tool calls are built from it: "p" leads
    // to "call_p_1".
    parser.set_id(std::move(id));
    Parsed parsed;
    for (const auto chunk : chunks) parser.feed(chunk, parsed.events);
    // finish gets the same event list, since the end of the input can still release events: a last
    // "data: [DONE]" with no blank line behind it is read here.
    parsed.response = std::move(parser).finish(parsed.events);
    return parsed;
}

Parsed parse_openai(std::initializer_list<std::string_view> chunks) {
    return parse(ProviderKind::OpenAiCompatible, chunks);
}

using Kind = StreamOutcome::Kind;

// A stream that passes a limit must fail once and for good: the error is the last event, later
// input adds nothing, and finish reports the same message as the outcome.
TEST(StreamParser, EndsAStreamThatPassesALimitAndReadsNoMore) {
    for (const auto& hostile : hostile_streams()) {
        SCOPED_TRACE(hostile.name);
        StreamParser parser{ProviderKind::OpenAiCompatible};
        std::vector<ParserEvent> events;
        uint64_t fed = 0;
        uint64_t number = 0;
        const auto failed = [&] { return !events.empty() && std::holds_alternative<StreamError>(events.back()); };
        // The 64 MiB cap ends the loop for a parser that never reports an error, so that the
        // assertion below fails instead of the test running on.
        while (!failed() && fed < (64u << 20)) {
            const auto piece = hostile.piece(number++);
            parser.feed(piece, events);
            fed += piece.size();
        }
        ASSERT_TRUE(failed()) << "after " << fed << " bytes";
        EXPECT_EQ(std::get<StreamError>(events.back()).message, hostile.error);
        // The margin of 1 MiB leaves room for the piece that crosses the limit, as the parser
        // can't object before it has been given that piece.
        EXPECT_LE(fed, max_stream_answer_bytes + (1u << 20));
        const auto seen = events.size();
        // The loop has already moved number on, so this is the next piece of the stream and not a
        // repeat of the last one.
        parser.feed(hostile.piece(number), events);
        EXPECT_EQ(events.size(), seen);
        const auto response = std::move(parser).finish(events);
        EXPECT_EQ(response.outcome, (StreamOutcome{Kind::Failed, hostile.error}));
    }
}

TEST(StreamParser, LooksAtEachByteOfALongLineOnce) {
    StreamParser parser{ProviderKind::OpenAiCompatible};
    std::vector<ParserEvent> events;
    // std::clock counts the processor time of this process, so waiting for a busy machine doesn't
    // add to the measurement as wall time would.
    const auto started = std::clock();
    parser.feed(R"(data: {"choices":[{"delta":{"content":")", events);
    // Just under the limit, in small pieces: looking at the whole line again at every piece takes seconds.
    const std::string piece(1024, 'z');
    // Keeping two pieces below the limit leaves more than 1024 bytes free after the last one,
    // enough for the JSON around the text. The line must stay legal, or the parser would stop
    // early and the timing would mean nothing.
    for (size_t fed = 0; fed + 2 * piece.size() < max_stream_line_bytes; fed += piece.size())
        parser.feed(piece, events);
    parser.feed("\"}}]}\n\n", events);
    const auto cpu_seconds = static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC;
    // The whole text comes as one delta, because the payload can't be read before its line has
    // ended.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_GT(std::get<TextDelta>(events.front()).text.size(), max_stream_line_bytes - (64u << 10));
    EXPECT_LT(cpu_seconds, 0.5 * slowness());
}

TEST(StreamParser, EmitsEachOpenAiDeltaAsItsLineArrives) {
    StreamParser parser{ProviderKind::OpenAiCompatible};
    std::vector<ParserEvent> events;
    // The trailing "da" is the start of the next field name. It must wait in the parser without
    // giving an event and join the "ta:" of the next chunk.
    parser.feed("data: {\"model\":\"m1\",\"choices\":[{\"delta\":{\"content\":\"He\"}}]}\n\nda", events);
    EXPECT_THAT(events, ElementsAre(TextDelta{"He", 0}));
    parser.feed("ta: {\"choices\":[{\"delta\":{\"content\":\"llo\"}}]}\r", events);
    EXPECT_EQ(events.size(), 1u) << "the event is not ended yet";
    // The first "\n" completes the "\r" of the chunk before, and the "\r\n" after it is the blank
    // line that releases "llo". What follows [DONE] is ignored, so "late" shows up neither in the
    // events nor in the content.
    parser.feed("\n\r\ndata: [DONE]\n\ndata: {\"choices\":[{\"delta\":{\"content\":\"late\"}}]}\n\n", events);
    auto response = std::move(parser).finish(events);
    EXPECT_THAT(events, ElementsAre(TextDelta{"He", 0}, TextDelta{"llo", 0}, Stop{"end_turn"}));
    EXPECT_EQ(response.outcome.kind, Kind::Complete);
    EXPECT_EQ(response.model, "m1");
    EXPECT_EQ(response.content.dump(), R"([{"type":"text","text":"Hello"}])");
}

// Two deltas are joined when they are neighbours of the same type and block index. "c" stays apart
// because its index is 2, and "d" and "e" stay apart because a usage update stands between them,
// so the order seen by a reader of the events doesn't change.
TEST(StreamParser, JoinsOnlyDeltasThatExtendTheSameBlockDirectly) {
    std::vector<ParserEvent> events{TextDelta{"a", 0},
                                    TextDelta{"b", 0},
                                    TextDelta{"c", 2},
                                    ToolUseStart{"call_1", "f", 1},
                                    ToolInputDelta{"{\"q\":", 1},
                                    ToolInputDelta{"1}", 1},
                                    ToolInputDelta{"{}", 3},
                                    ReasoningDelta{"r"},
                                    TextDelta{"d", 0},
                                    UsageUpdate{1, 2},
                                    TextDelta{"e", 0},
                                    TextDelta{"f", 0}};
    join_adjacent_deltas(events);
    EXPECT_THAT(events, ElementsAre(TextDelta{"ab", 0}, TextDelta{"c", 2}, ToolUseStart{"call_1", "f", 1},
                                    ToolInputDelta{"{\"q\":1}", 1}, ToolInputDelta{"{}", 3}, ReasoningDelta{"r"},
                                    TextDelta{"d", 0}, UsageUpdate{1, 2}, TextDelta{"ef", 0}));
    // A list with a single event has no neighbour to compare with and must come back as it was.
    std::vector<ParserEvent> one{StreamError{"x"}};
    join_adjacent_deltas(one);
    EXPECT_THAT(one, ElementsAre(StreamError{"x"}));
}

// The input also starts with a byte order mark, which must not become part of the first field
// name. It has a string literal of its own because a hex escape takes in every hex digit that
// follows: "\xBFda" would be read as one number too large for a char.
TEST(StreamParser, SplitsLinesAtEveryKindOfBreak) {
    // "\r" then "\n" in the next chunk is one break, so the event is dispatched once, at the blank line.
    const auto parsed =
        parse_openai({"\xEF\xBB\xBF"
                      "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r",
                      "\n\rdata: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\r\r",
                      ": keep-alive\nid: 7\nretry: 10\ndata: [DONE]\r"});
    // The comment, id and retry lines give no events and don't count as invalid payloads. Stop
    // still arrives although the last event has no blank line after it.
    EXPECT_THAT(parsed.events, ElementsAre(TextDelta{"a", 0}, TextDelta{"b", 0}, Stop{"end_turn"}));
    EXPECT_EQ(parsed.response.invalid_payloads, 0u);
}

TEST(StreamParser, AssemblesOpenAiToolCallsSplitAcrossEvents) {
    const auto parsed = parse_openai({
        R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_a","function":{"name":"get","arguments":""}}]}}]})"
        "\n\n",
        R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"q\":"}}]}}]})"
        "\n\n",
        R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"1}"}}]}}]})"
        "\n\n",
        // A server that reuses index 0 for a second call with its own id.
        R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_b","function":{"name":"put","arguments":{"x":2}}}]}}]})"
        "\n\n",
        R"(data: {"choices":[{"finish_reason":"tool_calls","delta":{}}],"usage":{"prompt_tokens":9,"completion_tokens":4}})"
        "\n\n",
    });
    // Text uses block 0, so tool calls count from 1 whatever index the server sends. Empty
    // arguments give no input delta. The new id "call_b" opens block 2 even though its index is
    // again 0, and arguments sent as an object are passed on as their JSON text. Usage comes
    // before Stop although both stem from the same payload.
    EXPECT_THAT(parsed.events, ElementsAre(ToolUseStart{"call_a", "get", 1}, ToolInputDelta{"{\"q\":", 1},
                                           ToolInputDelta{"1}", 1}, ToolUseStart{"call_b", "put", 2},
                                           ToolInputDelta{R"({"x":2})", 2}, UsageUpdate{9, 4}, Stop{"tool_use"}));
    // The fragments {"q": and 1} are put together before they are parsed, as neither is valid JSON
    // by itself.
    EXPECT_EQ(parsed.response.content.dump(), R"([{"type":"tool_use","id":"call_a","name":"get","input":{"q":1}},)"
                                              R"({"type":"tool_use","id":"call_b","name":"put","input":{"x":2}}])");
}

TEST(StreamParser, InventsAnIdForAToolCallThatHasNone) {
    const auto parsed = parse_openai({
        R"(data: {"choices":[{"delta":{"tool_calls":[{"function":{"name":"f"}},{"function":{"name":"g","arguments":"{}"}}]}}]})"
        "\n\ndata: [DONE]\n\n",
    });
    // Neither call has an id or an index, so they are told apart by their place in the array. "g"
    // starts at once because it has arguments. "f" has none and is announced late, just before
    // Stop, yet it keeps block 1 and the id that goes with it.
    EXPECT_THAT(parsed.events, ElementsAre(ToolUseStart{"call_p_2", "g", 2}, ToolInputDelta{"{}", 2},
                                           ToolUseStart{"call_p_1", "f", 1}, Stop{"tool_use"}));
}

TEST(StreamParser, EndsAsTheStreamDid) {
    const auto text = R"(data: {"choices":[{"delta":{"content":"t","reasoning_content":"r"}}]})"
                      "\n\n";
    // There is no [DONE] here: a finish reason is enough to make the stream complete, and "length"
    // is translated to "max_tokens".
    const auto length = parse_openai({text, R"(data: {"choices":[{"finish_reason":"length"}]})"
                                            "\n\n"});
    EXPECT_EQ(length.response.outcome.kind, Kind::Complete);
    EXPECT_EQ(length.response.stop_reason, "max_tokens");
    EXPECT_EQ(length.response.reasoning, "r");

    // The connection ends inside a payload, after a tool call has begun but before any finish
    // reason.
    const auto cut = parse_openai(
        {text, R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c","function":{"name":"f"}}]}}]})"
               "\n\ndata: {\"choices\":[{\"delta\":{\"content\":\"half"});
    EXPECT_EQ(cut.response.outcome.kind, Kind::Truncated);
    EXPECT_EQ(cut.response.stop_reason, std::nullopt);
    // The tool call is left out, since its arguments may have been cut off and a caller could
    // otherwise run it with the wrong input. The text received so far is kept, and the half
    // payload is counted as invalid.
    EXPECT_EQ(cut.response.content.dump(), R"([{"type":"text","text":"t"}])");
    EXPECT_EQ(cut.response.invalid_payloads, 1u);

    // The same error document is judged by its framing. Bare JSON isn't an event stream, so its
    // text becomes the outcome; behind "data: " it is an error sent within a stream, from which
    // the message is taken.
    const auto document = R"({"error":{"message":"bad key","type":"auth"}})";
    const auto plain = parse_openai({document, "\n"});
    EXPECT_EQ(plain.response.outcome, (StreamOutcome{Kind::NotEventStream, document}));
    const auto framed = parse_openai({"data: ", document, "\n\n"});
    EXPECT_EQ(framed.response.outcome, (StreamOutcome{Kind::Failed, "bad key"}));
    EXPECT_THAT(framed.events, ElementsAre(StreamError{"bad key"}));
    EXPECT_EQ(describe(framed.response.outcome), R"(Failed { message: "bad key" })");
    // The event name alone marks this as an error. Its payload has no message to take, so the
    // whole JSON text serves as one.
    const auto named = parse_openai({"event: error\ndata: {\"code\":5}\n\n"});
    EXPECT_EQ(named.response.outcome, (StreamOutcome{Kind::Failed, R"({"code":5})"}));
}

TEST(StreamParser, ReadsTwoPayloadsFromOneEventAndKeepsUsageCounts) {
    const auto parsed = parse_openai({
        "data: {\"usage\":{\"prompt_tokens\":5,\"completion_tokens\":1}}\n"
        "data: {\"usage\":{\"prompt_tokens\":0,\"completion_tokens\":1}}\n\n"
        "data: {\"usage\":{\"prompt_tokens\":5,\"completion_tokens\":7},\"choices\":[{\"finish_reason\":\"stop\"}]}\n\n",
    });
    // The two data lines of the first event are parsed separately, as together they wouldn't form
    // one JSON document. The second reports 0 prompt tokens, which doesn't replace the 5 already
    // known; the counts stay {5, 1} and no update is emitted. The last payload raises the output
    // to 7 and gives the second update.
    EXPECT_THAT(parsed.events, ElementsAre(UsageUpdate{5, 1}, UsageUpdate{5, 7}, Stop{"end_turn"}));
    EXPECT_EQ(parsed.response.usage, (Usage{5, 7, 0, 0}));
}

TEST(StreamParser, FollowsTheAnthropicEventSequence) {
    const auto parsed =
        parse(ProviderKind::Anthropic,
              {
                  "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"model\":\"claude-x\","
                  "\"usage\":{\"input_tokens\":12,\"output_tokens\":1,\"cache_read_input_tokens\":3}}}\n\n",
                  "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,"
                  "\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n",
                  "event: ping\ndata: {\"type\":\"ping\"}\n\n",
                  "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
                  "\"delta\":{\"type\":\"text_delta\",\"text\":\"Hi\"}}\n\n",
                  "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":1,"
                  "\"content_block\":{\"type\":\"tool_use\",\"id\":\"toolu_1\",\"name\":\"look\",\"input\":{}}}\n\n",
                  "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":1,"
                  "\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":\"{\\\"a\\\":\"}}\n\n",
                  "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":1,"
                  "\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":\"true}\"}}\n\n",
                  "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":1}\n\n",
                  "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"tool_use\"},"
                  "\"usage\":{\"output_tokens\":30}}\n\n",
                  "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n",
              });
    // Block indexes are the server's own here. The ping, the empty text block and the empty input
    // object at the start of the tool call give no events. The final usage names just output
    // tokens, so the 12 input tokens from message_start are carried over.
    EXPECT_THAT(parsed.events, ElementsAre(UsageUpdate{12, 1}, TextDelta{"Hi", 0}, ToolUseStart{"toolu_1", "look", 1},
                                           ToolInputDelta{"{\"a\":", 1}, ToolInputDelta{"true}", 1},
                                           UsageUpdate{12, 30}, Stop{"tool_use"}));
    EXPECT_EQ(parsed.response.model, "claude-x");
    // Output counts replace each other: the result is 30, not 1 + 30. The 3 is the number of input
    // tokens read from the cache.
    EXPECT_EQ(parsed.response.usage, (Usage{12, 30, 0, 3}));
    EXPECT_EQ(parsed.response.content.dump(),
              R"([{"type":"text","text":"Hi"},{"type":"tool_use","id":"toolu_1","name":"look","input":{"a":true}}])");
}

// The flag decides whether a thinking block, with its signature, is part of the content. The
// reasoning text is collected either way. The tool input "{oops" never becomes valid JSON, so the
// call ends up with an empty object.
TEST(StreamParser, KeepsThinkingOnlyWhenAsked) {
    const auto events = {
        "data: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"thinking\",\"thinking\":\"\"}}\n\n",
        "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"thinking_delta\",\"thinking\":\"hm\"}}\n\n",
        "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"signature_delta\",\"signature\":\"sig\"}}\n\n",
        "data: {\"type\":\"content_block_start\",\"index\":1,\"content_block\":{\"type\":\"tool_use\",\"id\":\"t\",\"name\":\"n\",\"input\":{}}}\n\n",
        "data: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":\"{oops\"}}\n\n",
        "data: {\"type\":\"message_stop\"}\n\n",
    };
    // A new parser is needed for each setting, because finish uses the parser up.
    for (const bool keep : {false, true}) {
        StreamParser parser{ProviderKind::Anthropic};
        parser.keep_thinking(keep);
        std::vector<ParserEvent> out;
        for (const auto* event : events) parser.feed(event, out);
        const auto response = std::move(parser).finish(out);
        EXPECT_EQ(response.reasoning, "hm");
        const auto tool = R"({"type":"tool_use","id":"t","name":"n","input":{}})";
        // The doubled braces are fmt's escapes for literal ones. The tool's JSON is passed as an
        // argument, so its own braces need no escaping.
        EXPECT_EQ(response.content.dump(),
                  keep ? fmt::format(R"([{{"type":"thinking","thinking":"hm","signature":"sig"}},{}])", tool)
                       : fmt::format("[{}]", tool));
    }
}

TEST(StreamParser, GivesOnlyTheTextOfAStreamThatWasCancelled) {
    StreamParser parser{ProviderKind::OpenAiCompatible};
    std::vector<ParserEvent> events;
    parser.feed("data: {\"choices\":[{\"delta\":{\"content\":\"so far\"}}]}\n\ndata: {\"choices\":[{\"finish_", events);
    // partial takes no event list, so a cancelled stream gets no Stop or error event. The payload
    // that was cut off is dropped, and the text before it remains.
    const auto response = std::move(parser).partial();
    EXPECT_EQ(response.outcome.kind, Kind::Cancelled);
    EXPECT_EQ(response.content.dump(), R"([{"type":"text","text":"so far"}])");
    EXPECT_EQ(events.size(), 1u);
}

}  // namespace
}  // namespace tavik::test
