/*
 * Runs streamed and plain chats against a scripted local server and checks three things together:
 * the request that was sent, the deltas that reached the listener, and the answer or error that
 * came back. A test first stores a profile with use(), which points the exchange at a server, then
 * sets the server's replies and only then chats. Parsed events go through sink into deltas, while
 * the finished answer is returned separately, so masking and assembly are checked on both paths.
 * Cancelling goes through the exchange's registry by the id given to the chat.
 */
#include "llm/chat_exchange.h"

#include "llm/model_rig.h"

#include "llm/hostile_streams.h"
#include "support/endless_server.h"
#include "support/patience.h"

#include "base/encoding.h"
#include "base/text.h"

#include "support/http_server.h"
#include "vault/test_vault.h"

namespace tavik::test {
namespace {

using namespace llm;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

constexpr std::string_view api_key = "sk-live-key-0123456789";

/// An event of an OpenAI-compatible stream.
std::string chunk(const Json& value) {
    // The blank line ends the event. Without the second line break, two chunks joined with + would
    // run together into one event.
    return "data: " + dump_json(value) + "\n\n";
}
std::string text_chunk(std::string_view text) {
    return chunk({{"choices", Json::array({{{"delta", {{"content", text}}}}})}});
}
Reply event_stream(std::string body) {
    return {.body = std::move(body), .headers = {{"Content-Type", "text/event-stream"}}};
}

/// Whether the text shows the key, or a stretch of it in base64 wherever it started in the encoded bytes.
bool shows_key(std::string_view text) {
    if (contains(text, api_key.substr(0, 10))) return true;
    // Base64 turns three bytes into four characters, so the key's encoding depends on its offset
    // modulo three. The zero, one or two bytes put in front give the three possible offsets.
    for (const std::string before : {"", "x", "xx"}) {
        const auto encoded = base64_encode(before + std::string(api_key));
        // The first four characters encode the first three bytes, which include the bytes put in
        // front. The next twelve encode nine bytes that belong to the key alone, so they are the
        // same whatever text stands before it.
        const auto middle = encoded.substr(4, 12);
        if (contains(text, middle) || contains(text, base64url_encode(before + std::string(api_key)).substr(4, 12)))
            return true;
    }
    return false;
}

// The tests share one server, one exchange and one list of deltas. The read timeout of 300 ms
// keeps the test of a silent server short, but it also applies to the other chats that go through
// exchange.
struct ChatExchangeTest : testing::Test, ModelRig {
    /// The server stands in for a vendor whose preset switches thinking off.
    ChatExchangeTest()
        : ModelRig({.vendor = &net::ServiceAddresses::llm_deepseek,
                    .timeouts = {.connect = std::chrono::seconds(5), .read = std::chrono::milliseconds(300)}}) {}

    /// With the program's own waits, for a server that never stalls: on a busy machine, and more so in a sanitizer's
    /// build, its sending thread may go without a turn for longer than the 300 ms above.
    llm::ChatExchange unhurried{http, profiles, presets, services};

    /// As a listener that appends them sees them, however the body was split into pieces on its way.
    std::vector<ParserEvent> deltas;
    // Adjacent deltas are joined as they arrive because the pieces may be cut differently from run
    // to run. Comparing them unjoined would tie the tests to the timing of the network.
    StreamSink sink{.delta = [this](const ParserEvent& event) {
        deltas.push_back(event);
        join_adjacent_deltas(deltas);
    }};

    // May be called more than once in a test. The chats don't name a profile, so a test that moves
    // to a new server relies on the profile created last being the one in use.
    void use(std::string provider, std::string base_url, std::string model = "m") {
        must(profiles.create({.name = "p",
                              .provider = std::move(provider),
                              .base_url = std::move(base_url),
                              .model = std::move(model),
                              .api_key = std::string(api_key)},
                             true));
    }
    // An id registers the chat so that it can be cancelled by that id. Most tests have no need to
    // cancel and leave it out.
    Result<ChatResponse> chat(ChatRequest request, std::optional<std::string> id = std::nullopt) {
        return exchange.stream_chat(request, id, {}, sink);
    }
    static ChatRequest hello() { return {.messages = {{"user", "hi"}}}; }
};

TEST_F(ChatExchangeTest, StreamsAnOpenAiAnswerAndSendsTheExactBody) {
    use("openai_compatible", server.url("/v1"));
    server.on("POST", "/v1/chat/completions",
              event_stream(text_chunk("Hel") + text_chunk("lo") +
                           chunk({{"model", "m-2"},
                                  {"choices", Json::array({{{"finish_reason", "stop"}, {"delta", Json::object()}}})},
                                  {"usage", {{"prompt_tokens", 7}, {"completion_tokens", 2}}}}) +
                           "data: [DONE]\n\n"));
    // The two text pieces become one block, "stop" is translated to "end_turn", and prompt_tokens
    // and completion_tokens turn up as input_tokens 7 and output_tokens 2. The model is "m-2", as
    // the endpoint reported it, not the "m" that was asked for.
    const auto answer = must(chat(hello()));
    EXPECT_EQ(dump_record(answer),
              R"({"content":[{"type":"text","text":"Hello"}],"stop_reason":"end_turn","model":"m-2",)"
              R"("input_tokens":7,"output_tokens":2,"trimmed_messages":0})");
    EXPECT_THAT(deltas, ElementsAre(TextDelta{"Hello", 0}));
    const auto sent = server.last_request();
    // Compared as text, so the order of the members counts too. The request sets no output limit,
    // and 4096 is filled in.
    EXPECT_EQ(sent.body, R"({"model":"m","max_tokens":4096,"messages":[{"role":"user","content":"hi"}],)"
                         R"("stream":true,"stream_options":{"include_usage":true}})");
    EXPECT_EQ(sent.header("authorization"), fmt::format("Bearer {}", api_key));
    EXPECT_EQ(sent.header("accept"), "text/event-stream");
}

TEST_F(ChatExchangeTest, AssemblesToolCallsSplitAcrossEvents) {
    use("openai_compatible", server.url("/v1"));
    // Wraps one fragment of a tool call in an event. Fragments with the same index belong to the
    // same call, and only the first one here carries the id and the name.
    const auto call = [](Json fields) {
        return chunk({{"choices", Json::array({{{"delta", {{"tool_calls", Json::array({fields})}}}}})}});
    };
    server.on(
        "POST", "/v1/chat/completions",
        event_stream(call({{"index", 0}, {"id", "call_1"}, {"function", {{"name", "lookup"}, {"arguments", ""}}}}) +
                     call({{"index", 0}, {"function", {{"arguments", "{\"q\":"}}}}) +
                     call({{"index", 0}, {"function", {{"arguments", "\"x\"}"}}}}) +
                     chunk({{"choices", Json::array({{{"finish_reason", "tool_calls"}}})}}) + "data: [DONE]\n\n"));
    ChatRequest request = hello();
    request.tools = std::vector<Json>{Json{{"name", "lookup"}, {"description", "finds"}}};
    // The argument pieces are "", {"q": and "x"}. None of them is a JSON value by itself, so they
    // can be parsed only after they have been joined into {"q":"x"}.
    const auto answer = must(chat(request));
    EXPECT_EQ(answer.content.dump(), R"([{"type":"tool_use","id":"call_1","name":"lookup","input":{"q":"x"}}])");
    EXPECT_EQ(answer.stop_reason, "tool_use");
    // The deltas number the call as block 1 although the endpoint's own index is 0, because text
    // deltas use block 0. A listener can therefore tell text from a first tool call by the number.
    EXPECT_THAT(deltas, ElementsAre(ToolUseStart{"call_1", "lookup", 1}, ToolInputDelta{"{\"q\":\"x\"}", 1}));
    // The tool was given without parameters, and an empty object schema is sent in their place.
    EXPECT_THAT(server.last_request().body,
                HasSubstr(R"("tools":[{"type":"function","function":{"name":"lookup","description":"finds",)"
                          R"("parameters":{"type":"object","properties":{}}}}])"));
}

TEST_F(ChatExchangeTest, StreamsAnAnthropicAnswer) {
    // The blanks around the provider name are deliberate: the profile must still be treated as an
    // Anthropic one. The base has no version part here, yet the request goes to /v1/messages.
    use(" anthropic ", server.url(""), "claude-x");
    const auto event = [](std::string_view name, Json data) {
        return fmt::format("event: {}\ndata: {}\n\n", name, dump_json(data));
    };
    server.on("POST", "/v1/messages",
              event_stream(
                  event("message_start", {{"type", "message_start"},
                                          {"message", {{"model", "claude-x-1"}, {"usage", {{"input_tokens", 11}}}}}}) +
                  event("content_block_start", {{"type", "content_block_start"},
                                                {"index", 0},
                                                {"content_block", {{"type", "text"}, {"text", ""}}}}) +
                  event("content_block_delta", {{"type", "content_block_delta"},
                                                {"index", 0},
                                                {"delta", {{"type", "text_delta"}, {"text", "你好"}}}}) +
                  event("message_delta", {{"type", "message_delta"},
                                          {"delta", {{"stop_reason", "end_turn"}}},
                                          {"usage", {{"output_tokens", 3}}}}) +
                  event("message_stop", {{"type", "message_stop"}})));
    ChatRequest request = hello();
    request.system = "be brief";
    // The counts come from different events: 11 input tokens from message_start and 3 output
    // tokens from message_delta. The answer must gather both, and the model name as well, before
    // message_stop.
    const auto answer = must(chat(request));
    EXPECT_EQ(answer.content.dump(), R"([{"type":"text","text":"你好"}])");
    EXPECT_EQ(answer.model, "claude-x-1");
    EXPECT_EQ(answer.input_tokens, 11u);
    EXPECT_EQ(answer.output_tokens, 3u);
    const auto sent = server.last_request();
    EXPECT_EQ(sent.body, R"({"model":"claude-x","max_tokens":4096,"messages":[{"role":"user","content":"hi"}],)"
                         R"("stream":true,"system":"be brief"})");
    EXPECT_EQ(sent.header("x-api-key"), api_key);
    EXPECT_EQ(sent.header("anthropic-version"), "2023-06-01");
    // The key travels in x-api-key for this provider, so a bearer header next to it would be a
    // second copy of the key.
    EXPECT_EQ(sent.header("authorization"), std::nullopt);
}

TEST_F(ChatExchangeTest, TrimsAndResendsAtMostThreeTimesOnAnOverflow) {
    use("openai_compatible", server.url("/v1"));
    const auto overflow = Reply::json({{"error", {{"message", "This model's maximum context length is 8192"}}}}, 400);
    ChatRequest request;
    // Sixteen messages with alternating roles leave enough history to shrink on several resends in
    // a row.
    for (int i = 0; i < 16; ++i) request.messages.push_back({i % 2 ? "assistant" : "user", std::string(200, 'a' + i)});

    // Replies are handed out in order and the last one repeats. Here two refusals are followed by
    // an answer, which makes three requests.
    server.script("POST", "/v1/chat/completions",
                  {overflow, overflow, event_stream(text_chunk("ok") + "data: [DONE]\n\n")});
    const auto answer = must(chat(request));
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_GT(answer.trimmed_messages, 0u);
    // trimmed_messages is the total over all resends, counted against the original history, so it
    // must account for the difference between what the caller passed and what was finally sent.
    EXPECT_EQ(server.last_request().json()["messages"].size(), request.messages.size() - answer.trimmed_messages);

    server.script("POST", "/v1/chat/completions", {overflow});
    const auto refused = chat(request);
    // The server's list still holds the three requests of the first chat. This chat adds four,
    // since the single scripted refusal is repeated for each attempt.
    EXPECT_EQ(server.requests().size(), 3u + 4u) << "the first attempt and three resends";
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "CONTEXT_OVERFLOW");
    EXPECT_EQ(refused.error().message(), "OpenAI 兼容 API 400 m: This model's maximum context length is 8192");
}

TEST_F(ChatExchangeTest, ReportsRefusalsWithoutTheKey) {
    use("openai_compatible", server.url("/v1"));
    struct Case {
        Reply reply;
        std::string message;
    };
    // Messages are compared in full, since they are what a user gets to read. The cases cover an
    // echoed key, a body that isn't JSON, a web page, a JSON body labelled as an event stream, an
    // error event in mid-stream and a missing end marker. In the last two, text has already
    // arrived, and the chat must still fail instead of returning "half" as an answer.
    const Case cases[] = {
        {Reply::json({{"error", {{"message", fmt::format("Incorrect API key provided: {}", api_key)}}}}, 401),
         "HTTP 请求失败: OpenAI 兼容 API 401 m: Incorrect API key provided: ●●●●●●●●"},
        {{.status = 429, .body = "slow down"}, "HTTP 请求失败: OpenAI 兼容 API 429 m: slow down"},
        {{.status = 200, .body = "<!DOCTYPE html><html>console</html>", .headers = {{"Content-Type", "text/html"}}},
         fmt::format(
             "OpenAI 兼容 端点返回的是网页，不是 API 响应（请求地址 {}）。通常是接口地址的路径不对，例如少了版本段 /v1",
             server.url("/v1/chat/completions"))},
        {event_stream(R"({"error":"not a stream"})"),
         fmt::format(
             R"(HTTP 请求失败: OpenAI 兼容 端点没有返回事件流（请求地址 {}），响应开头：{{"error":"not a stream"}})",
             server.url("/v1/chat/completions"))},
        {event_stream(text_chunk("half") + chunk({{"error", {{"message", "overloaded"}}}}) + text_chunk("never")),
         "HTTP 请求失败: OpenAI 兼容 流式错误: overloaded"},
        // Mended: a stream that ends without its end is no answer.
        {event_stream(text_chunk("half")), "HTTP 请求失败: OpenAI 兼容 流在收尾标记前断开（跳过 0 个解析失败的帧）"},
    };
    for (const auto& c : cases) {
        server.on("POST", "/v1/chat/completions", c.reply);
        EXPECT_EQ(failure_of(chat(hello())), c.message);
    }
}

TEST_F(ChatExchangeTest, KeepsAnEchoedKeyOutOfTheStreamAndTheAnswer) {
    use("openai_compatible", server.url("/v1"));
    // The words before the key take 22 bytes, so the key starts as the second byte of a base64
    // group. That is the offset shows_key() covers with one byte in front.
    const auto header = base64_encode(fmt::format("Authorization: Bearer {}", api_key));
    const std::string key(api_key);
    // The key comes back split across deltas, and its header in base64, split too.
    const auto body = text_chunk("your key: " + key.substr(0, 9)) + text_chunk(key.substr(9) + " and ") +
                      text_chunk(header.substr(0, 20)) + text_chunk(header.substr(20) + " done") + "data: [DONE]\n\n";
    // Neither half of the key is the whole key: the first delta ends in "sk-live-k". Masking each
    // delta by itself would let both halves through, so the end of the text has to be held back
    // until more has arrived.
    server.on("POST", "/v1/chat/completions", event_stream(body));
    const auto answer = must(chat(hello()));
    // A single joined delta also shows that no other kind of event came between the text pieces,
    // which std::get below depends on.
    ASSERT_EQ(deltas.size(), 1u);
    const auto shown = std::get<TextDelta>(deltas.front()).text;
    EXPECT_THAT(shown, testing::StartsWith("your key: ●●●●●●●● and "));
    EXPECT_THAT(shown, testing::EndsWith(" done"));
    EXPECT_FALSE(shows_key(shown)) << shown;
    // The listener and the returned answer must agree. Masking only one of them would still give
    // the key away through the other.
    EXPECT_EQ(answer.content[0]["text"], shown);

    // The same echo in a plain JSON reply, which is not assembled from deltas and so needs its own
    // check.
    server.on("POST", "/v1/chat/completions",
              Reply::json({{"choices", Json::array({{{"message", {{"content", "echo " + header}}}}})}}));
    const auto plain = dump_json(must(exchange.chat(hello(), std::nullopt)).content);
    EXPECT_THAT(plain, HasSubstr("●●●●●●●●"));
    EXPECT_FALSE(shows_key(plain)) << plain;
}

TEST_F(ChatExchangeTest, EndsAStreamThatNeverEndsAtItsLimit) {
    for (const auto& hostile : hostile_streams()) {
        SCOPED_TRACE(hostile.name);
        // A new server for each stream, and a new profile pointing to it. The server lives until
        // the end of the pass, so it outlasts the chat that reads from it.
        EndlessServer endless("Content-Type: text/event-stream\r\n", hostile.piece);
        use("openai_compatible", endless.url("/v1"));
        // The server has no end of its own, so this call returns only if the exchange enforces a
        // limit. The expected error differs from stream to stream and comes from the table.
        EXPECT_EQ(failure_of(unhurried.stream_chat(hello(), std::nullopt, {}, sink)),
                  "HTTP 请求失败: OpenAI 兼容 流式错误: " + hostile.error);
        // What the server managed to send beyond the limit sits in the buffers between the two.
        EXPECT_LT(endless.bytes_sent(), max_stream_answer_bytes + (16u << 20));
    }
}

TEST_F(ChatExchangeTest, ACancelStopsAStreamThatKeepsComing) {
    // Only the first piece carries text. The later ones are event stream comments, lines that
    // begin with a colon and hold no data, so the connection stays busy although no further delta
    // arrives. At 13 bytes a line, 316 lines make a piece of 4108 bytes.
    EndlessServer endless("Content-Type: text/event-stream\r\n", [](uint64_t number) {
        std::string keepalive;
        while (keepalive.size() < 4096) keepalive += ": still here\n";
        return number == 0 ? openai_text_event(std::string(100, 'a')) : keepalive;
    });
    use("openai_compatible", endless.url("/v1"));
    // Waits until 1 MiB has gone out, so that the chat is well under way. cancel() returns false
    // for an id that isn't registered, and a cancel that came too early would fail the test. The
    // thread is declared after the server and is therefore joined before the server goes away.
    std::jthread cancelling([&] {
        while (endless.bytes_sent() < (1u << 20)) std::this_thread::yield();
        EXPECT_TRUE(unhurried.registry().cancel("long"));
    });
    const auto started = std::chrono::steady_clock::now();
    const auto answer = must(unhurried.stream_chat(hello(), "long", {}, sink));
    // Cancelling a stream counts as success with its own stop reason, so the caller keeps the text
    // received so far.
    EXPECT_EQ(answer.stop_reason, "cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - started, patient(5s));
}

TEST_F(ChatExchangeTest, FailsAStreamThatIsCutOrStalls) {
    use("openai_compatible", server.url("/v1"));
    const auto body = event_stream(text_chunk("first") + text_chunk("second") + "data: [DONE]\n\n");
    // The cut falls ten bytes into the second event, in the middle of a frame. The connection then
    // breaks while the body is being read, which is reported differently from a stream that closes
    // properly but lacks its end marker.
    server.on("POST", "/v1/chat/completions", body.cut_after(text_chunk("first").size() + 10));
    EXPECT_THAT(failure_of(chat(hello())), testing::StartsWith("HTTP 请求失败: SSE chunk 失败: "));

    // No reply comes at all, so the read timeout has to end the wait. The failure is reported for
    // the call itself, not for a chunk of the stream.
    server.on("POST", "/v1/chat/completions", Reply::silence());
    EXPECT_THAT(failure_of(chat(hello())), testing::StartsWith("HTTP 请求失败: 调 OpenAI 兼容 API 失败: "));
}

TEST_F(ChatExchangeTest, StopsAtOnceWhenCancelledAndLeavesNoRegistration) {
    use("openai_compatible", server.url("/v1"));
    // Longer than the end that masking holds back, so that some of it is shown before the stall.
    const std::string so_far = "so far " + std::string(60, '.');
    const auto first = text_chunk(so_far);
    // The server stalls right after the first event, so "more" is never sent and only the cancel
    // can end the chat with an answer.
    server.on("POST", "/v1/chat/completions", event_stream(first + text_chunk("more")).stalled_after(first.size()));
    // Cancels from inside the callback, while stream_chat() is still running. The registry must
    // allow this without a deadlock. This sink replaces the fixture's and doesn't join deltas.
    sink.delta = [this](const ParserEvent& event) {
        deltas.push_back(event);
        EXPECT_TRUE(exchange.registry().cancel("chat-1"));
    };
    const auto answer = must(chat(hello(), "chat-1"));
    EXPECT_EQ(answer.stop_reason, "cancelled");
    // The answer holds the whole text received, including the end that masking was still holding
    // back when the cancel came.
    EXPECT_EQ(answer.content.dump(), dump_json(Json::array({{{"type", "text"}, {"text", so_far}}})));
    // An entry left behind would make a later cancel appear to succeed for a chat that is over.
    EXPECT_FALSE(exchange.registry().contains("chat-1"));
    EXPECT_FALSE(exchange.registry().cancel("chat-1"));
    // Returns once the client has dropped the connection. A cancel that only stopped listening
    // would leave the endpoint generating.
    server.wait_for_hang_ups(1);
}

TEST_F(ChatExchangeTest, LeavesOutWhatAnEndpointRefusedFromThenOn) {
    use("openai_compatible", server.url("/v1"));
    server.script("POST", "/v1/chat/completions",
                  {Reply::json({{"error", {{"message", "Unknown field: stream_options"}}}}, 400),
                   event_stream(text_chunk("a") + "data: [DONE]\n\n")});
    // The first chat takes two requests, one refused and one resent without the field. The second
    // takes only one, because the exchange remembers the refusal; without that memory there would
    // be four in all.
    must(chat(hello()));
    must(chat(hello()));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_THAT(requests[0].body, HasSubstr("stream_options"));
    EXPECT_THAT(requests[1].body, Not(HasSubstr("stream_options")));
    EXPECT_THAT(requests[2].body, Not(HasSubstr("stream_options")));
}

TEST_F(ChatExchangeTest, DropsRefusedThinkingOffMembersAndRemembersTheRefusal) {
    use("openai_compatible", server.url("/v1"));
    // The message doesn't name the refused member, so the exchange can't learn from the text which
    // one to leave out.
    const auto rejected = Reply::json({{"error", {{"message", "unknown parameter"}}}}, 422);
    server.script("POST", "/v1/chat/completions", {rejected, event_stream(text_chunk("a") + "data: [DONE]\n\n")});
    auto request = hello();
    request.disable_thinking = true;
    must(chat(request));
    must(chat(request));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    // Shows that the vendor's member really was sent the first time. Without this check, the two
    // below would also pass if thinking had never been sent at all.
    EXPECT_EQ(requests[0].body,
              R"({"model":"m","max_tokens":4096,"messages":[{"role":"user","content":"hi"}],)"
              R"("thinking":{"type":"disabled"},"stream":true,"stream_options":{"include_usage":true}})");
    EXPECT_THAT(requests[1].body, Not(HasSubstr("thinking")));
    EXPECT_THAT(requests[2].body, Not(HasSubstr("thinking")));
}

TEST_F(ChatExchangeTest, NeverTakesTheKeyToAnotherHost) {
    HttpServer elsewhere;
    // Accepts a POST on any path, so a followed redirect would be recorded here whatever address
    // it ended up with.
    elsewhere.on("POST", "*", event_stream(text_chunk("stolen") + "data: [DONE]\n\n"));
    use("openai_compatible", server.url("/v1"));
    // Status 307 keeps the method and the body, so a client that followed it would repeat the
    // whole request, conversation included, at the other host.
    server.on("POST", "/v1/chat/completions", Reply::redirect(elsewhere.url("/v1/chat/completions"), 307));
    EXPECT_THAT(failure_of(chat(hello())), HasSubstr("307"));
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(ChatExchangeTest, AnswersAPlainRequestInOnePiece) {
    use("openai_compatible", server.url("/v1"));
    server.on(
        "POST", "/v1/chat/completions",
        Reply::json(
            {{"model", "m-2"},
             {"choices",
              Json::array({{{"finish_reason", "tool_calls"},
                            {"message",
                             {{"content", "look"},
                              {"tool_calls",
                               Json::array({{{"id", "c1"},
                                             {"function", {{"name", "find"}, {"arguments", "{not json"}}}}})}}}}})},
             {"usage", {{"prompt_tokens", 5}, {"completion_tokens", -1}}}}));
    // The arguments "{not json" can't be parsed and become an empty input, and the count of -1
    // becomes 0. Bad details of this kind don't cost the caller the rest of the answer.
    const auto answer = must(exchange.chat(hello(), std::nullopt));
    EXPECT_EQ(dump_record(answer),
              R"({"content":[{"type":"text","text":"look"},{"type":"tool_use","id":"c1","name":"find","input":{}}],)"
              R"("stop_reason":"tool_use","model":"m-2","input_tokens":5,"output_tokens":0,"trimmed_messages":0})");
    const auto sent = server.last_request();
    // Neither stream nor stream_options is sent, and the accept header isn't the one for event
    // streams.
    EXPECT_EQ(sent.body, R"({"model":"m","max_tokens":4096,"messages":[{"role":"user","content":"hi"}]})");
    EXPECT_EQ(sent.header("accept"), "*/*");

    // With no choices and no model in the reply, the content is empty, the stop reason falls back
    // to "end_turn" and the model to the profile's "m".
    server.on("POST", "/v1/chat/completions", Reply::json({{"choices", Json::array()}}));
    EXPECT_EQ(dump_record(must(exchange.chat(hello(), std::nullopt))),
              R"({"content":[],"stop_reason":"end_turn","model":"m","input_tokens":0,"output_tokens":0,)"
              R"("trimmed_messages":0})");
}

TEST_F(ChatExchangeTest, AnswersAPlainAnthropicRequestAndReportsWhatIsNoAnswer) {
    use("anthropic", server.url(""), "claude-x");
    server.on("POST", "/v1/messages", Reply::json({{"content", Json::array({{{"type", "text"}, {"text", "hey"}}})}}));
    auto request = hello();
    request.system = "brief";
    const auto answer = must(exchange.chat(request, std::nullopt));
    EXPECT_EQ(answer.content.dump(), R"([{"type":"text","text":"hey"}])");
    // A missing stop reason stays missing here, whereas the OpenAI-compatible reply without
    // choices is given "end_turn".
    EXPECT_EQ(answer.stop_reason, std::nullopt);
    EXPECT_EQ(server.last_request().body,
              R"({"model":"claude-x","max_tokens":4096,"messages":[{"role":"user","content":"hi"}],"system":"brief"})");

    // The web page comes without a content type, so it has to be recognised from its body.
    const std::pair<Reply, std::string> cases[] = {
        {{.body = "<html><body>console</body></html>"},
         fmt::format(
             "Anthropic 端点返回的是网页，不是 API 响应（请求地址 {}）。通常是接口地址的路径不对，例如少了版本段 /v1",
             server.url("/v1/messages"))},
        {{.body = "plain words"}, "JSON_ERROR"},
        {Reply::json({{"error", {{"message", "prompt is too long"}}}}, 413),
         "Anthropic API 413 claude-x: prompt is too long"},
    };
    for (const auto& [reply, expected] : cases) {
        server.on("POST", "/v1/messages", reply);
        const auto failed = exchange.chat(hello(), std::nullopt);
        ASSERT_FALSE(failed);
        // Code and message are joined into one text so that a case can expect either: "JSON_ERROR"
        // is a code, the others are messages.
        EXPECT_THAT(fmt::format("{} {}", failed.error().code(), failed.error().message()), HasSubstr(expected));
    }
}

TEST_F(ChatExchangeTest, APlainRequestCancelledWhileWaitingIsStopped) {
    use("openai_compatible", server.url("/v1"));
    server.on("POST", "/v1/chat/completions", Reply::silence());
    std::jthread cancelling([&] {
        // The request must have reached the server before the cancel; otherwise the id might not
        // be registered yet and cancel() would return false.
        server.wait_for_requests(1);
        EXPECT_TRUE(exchange.registry().cancel("plain"));
    });
    const auto answer = exchange.chat(hello(), "plain");
    // A plain request has no partial text to hand back, so a cancel is an error here, unlike in a
    // stream, where it gives an answer with the stop reason "cancelled".
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), "INTERNAL");
    EXPECT_EQ(answer.error().message(), "已停止生成");
    EXPECT_FALSE(exchange.registry().contains("plain"));
    server.wait_for_hang_ups(1);
}

}  // namespace
}  // namespace tavik::test
