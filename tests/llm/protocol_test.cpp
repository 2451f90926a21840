/*
 * Checks the helpers that prepare requests to a model endpoint and interpret its replies, mostly
 * through tables of input and expected result. They form and suggest URLs, pick chat models, read
 * token limits out of a model listing, and sort error bodies and HTML pages from usable answers.
 * The functions are called directly with text or parsed JSON, so no server or vault is needed. The
 * model listing is the one case with state between calls: a position that moves along the entries.
 */
#include "llm/protocol.h"

namespace tavik::test {
namespace {

using namespace llm;

TEST(Protocol, FormsTheRequestUrlFromABaseUrl) {
    struct Case {
        std::string_view base, path, url;
    };
    // A known endpoint at the end of the base is replaced, not extended, but "xmessages" is no
    // such segment and stays. For "messages" a base without a version gains /v1, and v4 counts as
    // a version. A closing # drops out and holds back the /v1.
    const Case cases[] = {
        {"https://api.example/v1/", "chat/completions", "https://api.example/v1/chat/completions"},
        {"https://api.example/v1/chat/completions", "chat/completions", "https://api.example/v1/chat/completions"},
        {"https://api.example/v1/messages", "chat/completions", "https://api.example/v1/chat/completions"},
        {"https://api.example", "chat/completions", "https://api.example/chat/completions"},
        {"https://api.example", "messages", "https://api.example/v1/messages"},
        {" https://api.example/v1 ", "messages", "https://api.example/v1/messages"},
        {"https://relay.example/claude#", "messages", "https://relay.example/claude/messages"},
        {"https://api.example/api/paas/v4", "messages", "https://api.example/api/paas/v4/messages"},
        {"https://api.example/v1/chat/completions", "messages", "https://api.example/v1/messages"},
        {"https://api.example/xmessages", "messages", "https://api.example/xmessages/v1/messages"},
    };
    for (const auto& c : cases) EXPECT_EQ(endpoint_url(c.base, c.path), c.url) << c.base << " " << c.path;
}

TEST(Protocol, SuggestsAVersionOnlyWhereOneIsMissing) {
    // The v1beta base gets no suggestion, although v1beta does not count as a version segment
    // below. The two functions are therefore not opposites of each other.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"https://api.example/v1beta/openai", std::nullopt},
        {"https://api.example/api/v3/", std::nullopt},
        {"https://api.example", "https://api.example/v1"},
        {"https://api.example/openai", "https://api.example/openai/v1"},
        {"  ", std::nullopt},
    };
    for (const auto& [base, suggestion] : cases) EXPECT_EQ(suggest_versioned_url(base), suggestion) << base;
    for (const auto segment : {"v", "V1", "v1beta", "openai"})
        EXPECT_FALSE(has_version_segment(fmt::format("https://h/{}", segment))) << segment;
    EXPECT_TRUE(has_version_segment("https://h/v12/"));
}

TEST(Protocol, TellsChatModelsFromOthers) {
    // Case does not matter, and a telling part counts inside a longer word too: "basrx" holds asr
    // and "vocrz" holds ocr. A blank id is no chat model.
    for (const auto id : {"text-Embedding-3", "voice-tts", "lora/qwen", "llama-guard-3", "  ", "basrx", "vocrz"})
        EXPECT_FALSE(is_chat_model(id)) << id;
    EXPECT_TRUE(is_chat_model("deepseek-flash"));
    const std::vector<std::string> ids{"bge-m3", "whisper-1", "glm-5.3", "qwen-plus"};
    EXPECT_EQ(first_chat_model(ids), "glm-5.3");
    EXPECT_EQ(first_chat_model(std::vector<std::string>{"bge-m3"}), std::nullopt);
}

TEST(Protocol, ReadsTokenLimitsFromAModelListing) {
    // 4294967296 is one more than 32 bits can hold. It must be refused, not wrapped to 0; the
    // largest value that fits is accepted below.
    for (const auto* text : {"0", "-5", "4294967296", R"("abc")", R"("")", R"("+")", R"("-3")", "true"})
        EXPECT_EQ(parse_limit_value(parse_json(text).value()), std::nullopt) << text;
    // A fraction is cut off, not rounded, and a number in a string may have spaces around it and a
    // plus sign.
    for (const auto* text : {"128000", "128000.9", R"(" 128000 ")", R"("+128000")"})
        EXPECT_EQ(parse_limit_value(parse_json(text).value()), 128000u) << text;
    EXPECT_EQ(parse_limit_value(parse_json("4294967295").value()), 4294967295u);

    // The first entry has no limits and the second no id, so both are passed over. In "a" the zero
    // context_length gives way to max_input_tokens. In "b" the value under top_provider wins over
    // the entry's own 1.
    const auto listing = parse_json(R"([
        {"id": "no-limits"},
        {"name": "no-id", "context_length": 5},
        {"id": "a", "context_length": 0, "max_input_tokens": 8000, "top_provider": {"max_completion_tokens": 100}},
        {"id": "b", "top_provider": {"context_length": "64000"}, "context_length": 1}
    ])")
                             .value();
    const auto& entries = elements(listing);
    // Each call moves the position past the entry it returns, so the next call goes on from there:
    // "a", then "b", then nothing.
    size_t position = 0;
    const auto first = model_limits_from_listing(entries, position);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->model, "a");
    EXPECT_EQ(to_json(first->limits).dump(),
              R"({"contextWindow":8000,"maxOutput":100,"source":"endpoint","contextWindowSource":"endpoint",)"
              R"("maxOutputSource":"endpoint"})");
    const auto second = model_limits_from_listing(entries, position);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->model, "b");
    EXPECT_EQ(second->limits.context_window, 64000u);
    EXPECT_EQ(second->limits.max_output_source, std::nullopt);
    EXPECT_EQ(model_limits_from_listing(entries, position), std::nullopt);
}

TEST(Protocol, ClassifiesErrorReplies) {
    struct Case {
        int status;
        std::string_view body;
        bool overflow;
    };
    // A complaint about max_tokens alone is no overflow, but one that also calls the prompt too
    // long is. 413 is enough with an empty body, while 429 is not one even when the body names the
    // context length.
    const Case cases[] = {
        {400, R"({"error":{"message":"max_tokens is too large: 99999"}})", false},
        {400, R"({"error":{"message":"max_tokens is too large; prompt is too long"}})", true},
        {413, "", true},
        {429, "context_length_exceeded", false},
        {422, "请求内容过长", true},
        {400, "invalid model", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_context_overflow(c.status, c.body), c.overflow) << c.body;
    EXPECT_TRUE(rejects_stream_options(400, R"({"error":"Unknown field Stream_Options"})"));
    EXPECT_FALSE(rejects_stream_options(500, "stream_options"));
}

TEST(Protocol, SeesAnHtmlPageWhereAnApiWasExpected) {
    // A byte order mark and blank lines may come before the page, and case is ignored. Below,
    // <html> inside a JSON string does not make the reply a page.
    EXPECT_TRUE(looks_like_html("\xEF\xBB\xBF\n\n  <!DOCTYPE HTML><html>"));
    EXPECT_TRUE(looks_like_html("<head><title>x</title></head><HTML>"));
    EXPECT_FALSE(looks_like_html(R"({"error":"<html>"})"));
}

}  // namespace
}  // namespace tavik::test
