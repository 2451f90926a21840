/*
 * Checks the token estimate, the trimming built on it, and the limits that decide how much history
 * and output a request may have. Messages are made by small helpers and compared through
 * contents(), so a case reads as a list of texts. Tool calls and their results matter most here,
 * since a history may not be cut between them.
 */
#include "llm/context_budget.h"

namespace tavik::test {
namespace {

using namespace llm;

ChatMessage text(std::string role, std::string content) {
    return {std::move(role), Json(std::move(content))};
}
ChatMessage tool_use(std::string id) {
    return {"assistant", Json::array({{{"type", "tool_use"}, {"id", id}, {"name", "f"}, {"input", Json::object()}}})};
}
ChatMessage tool_result(std::string id) {
    return {"user", Json::array({{{"type", "tool_result"}, {"tool_use_id", id}, {"content", "ok"}}})};
}

// Content made of blocks is shown as its JSON, so plain text and tool messages can be compared in
// one list.
std::vector<std::string> contents(const std::vector<ChatMessage>& messages) {
    std::vector<std::string> texts;
    for (const auto& m : messages)
        texts.push_back(m.content.is_string() ? m.content.get<std::string>() : m.content.dump());
    return texts;
}

TEST(ContextBudget, EstimatesBytesOfCompactJsonWithRawUtf8) {
    // With its quotes, "hello" takes 7 bytes; 7 + 4 is 11, halved and rounded down to 5, and 8
    // more make 13.
    EXPECT_EQ(estimate_message_tokens(text("user", "hello")), 13u);
    // Three bytes a character, not a six-byte escape.
    EXPECT_EQ(estimate_message_tokens(text("user", "你好")), (8 + 4) / 2 + 8u);
    // The source text has blanks after the colon and the comma, 13 bytes in all, but the compact
    // form has 11. Counting the text as written would give 16 instead of 15.
    EXPECT_EQ(estimate_message_tokens({"user", parse_json(R"({"a": [1, 2]})").value()}), (11 + 4) / 2 + 8u);
}

TEST(ContextBudget, TrimsTheOldestAndKeepsTheConversationWellFormed) {
    const auto big = std::string(400, 'x');  // 210 tokens a message
    struct Case {
        std::vector<ChatMessage> history;
        uint32_t budget;
        std::vector<std::string> kept;
    };
    // One big message is over every budget it is used with, so it is kept only where nothing fits
    // at all. The budgets of 200, 100 and 60 leave room for a few short messages.
    const Case cases[] = {
        // Fits: untouched, even a trailing call.
        {{text("user", "q"), tool_use("a")}, 1000, {"q", tool_use("a").content.dump()}},
        // The first plain request is the anchor, kept in front of the newest that fit.
        {{text("user", "first"), text("assistant", big), text("user", big), text("assistant", "end")},
         200,
         {"first", "end"}},
        // An anchor larger than half the budget is not kept.
        {{text("user", big), text("assistant", big), text("user", "last")}, 200, {"last"}},
        // A kept range never starts with a tool result, and a trailing call is dropped when trimming.
        {{text("user", big), tool_use("a"), tool_result("a"), text("assistant", "done"), tool_use("b")}, 100, {"done"}},
        // A first user turn that is a tool result is no anchor.
        {{tool_result("z"), text("user", "plain"), text("assistant", big), text("user", "now")}, 60, {"plain", "now"}},
        // Nothing fits: only the last plain message.
        {{text("user", big), text("assistant", big), tool_use("c")}, 0, {big}},
        {{tool_use("a"), tool_result("a")}, 0, {}},
    };
    for (const auto& c : cases) {
        const auto trimmed = trim_history(c.history, c.budget);
        EXPECT_EQ(contents(trimmed.messages), c.kept) << c.budget;
        EXPECT_EQ(trimmed.dropped, c.history.size() - c.kept.size());
    }
    // No budget means no limit, which is not the same as a budget of 0.
    EXPECT_EQ(trim_history({text("user", big)}, std::nullopt).dropped, 0u);
}

TEST(ContextBudget, HalvesTheHistoryForAResend) {
    std::vector<ChatMessage> history;
    for (int i = 0; i < 8; ++i) history.push_back(text(i % 2 ? "assistant" : "user", std::string(100, 'a' + i)));
    const auto before = estimate_tokens(history);
    // Eight messages of about equal size come down to four. The return value is the number
    // dropped, not the number left.
    EXPECT_EQ(shrink_history_for_retry(history), 4u);
    EXPECT_LE(estimate_tokens(history), before / 2);
    std::vector<ChatMessage> single{text("user", "only")};
    // A lone message is never dropped, so 0 tells the caller that there was nothing left to
    // shrink.
    EXPECT_EQ(shrink_history_for_retry(single), 0u);
    EXPECT_EQ(single.size(), 1u);
}

TEST(ContextBudget, TakesLimitsFromTheProfileThenItsPresetModel) {
    const PresetTable presets{net::ServiceAddresses{}};
    // The blanks around the model name must not keep it from matching its preset.
    const ApiProfileInfo groq{.provider = "openai_compatible",
                              .base_url = net::ServiceAddresses{}.llm_groq + "/openai/v1",
                              .model = " openai/gpt-oss-120b "};
    EXPECT_EQ(profile_token_limits(presets, groq),
              (TokenLimits{131072, 65536, LimitsSource::Preset, LimitsSource::Preset, LimitsSource::Preset}));
    // Without a wish the request gets 4096. A wish of 100000 is lowered to the model's own limit
    // of 65536.
    EXPECT_EQ(request_max_tokens(presets, groq, std::nullopt), 4096u);
    EXPECT_EQ(request_max_tokens(presets, groq, 100000), 65536u);

    auto mixed = groq;
    mixed.max_output = 2000;
    mixed.limits_source = "user";
    // Each limit keeps its own source: the output limit of 2000 is the user's, while the context
    // window still comes from the preset. One value from the user is enough to make the overall
    // source User.
    EXPECT_EQ(profile_token_limits(presets, mixed),
              (TokenLimits{131072, 2000, LimitsSource::User, LimitsSource::Preset, LimitsSource::User}));

    const ApiProfileInfo unknown{.provider = "openai_compatible", .model = "own-model"};
    EXPECT_EQ(profile_token_limits(presets, unknown), std::nullopt);
    // Even without known limits a wish is capped, here from 100000 to 8192.
    EXPECT_EQ(request_max_tokens(presets, unknown, 100000), 8192u);
    ChatRequest request{.messages = {text("user", std::string(100000, 'x'))}};
    EXPECT_EQ(trim_history_to_context(presets, unknown, request).dropped, 0u) << "no budget, no trimming";

    auto small = unknown;
    small.context_window = 12288;
    small.limits_source = "endpoint";
    request.messages = {text("user", "a"), tool_use("t"), tool_result("t"), text("assistant", "b")};
    const auto trimmed = trim_history_to_context(presets, small, request);
    // By the estimate, the four messages come to less than 200 tokens, yet only the last plain one
    // stays, as with a budget of 0. What the history may use is therefore far less than the window
    // of 12288.
    EXPECT_EQ(contents(trimmed.request.messages), (std::vector<std::string>{"b"}));
    EXPECT_EQ(trimmed.dropped, 3u);
}

}  // namespace
}  // namespace tavik::test
