/*
 * Checks the two ways to try an endpoint before relying on it: verify() lists its models and sorts
 * out what went wrong, and test_draft() sends one short chat. Both work on a draft that needn't be
 * saved, and a fault of the endpoint is part of verify()'s outcome, not a failed call. The rig's
 * server also stands in for Anthropic's official address, which a draft without a base falls back
 * to. Keys are checked in both directions: whole in the request, masked in what is shown.
 */
#include "llm/endpoint_check.h"

#include "llm/model_rig.h"

#include "base/encoding.h"

#include "support/http_server.h"
#include "support/loopback_ports.h"
#include "vault/test_vault.h"

namespace tavik::test {
namespace {

using namespace llm;
using testing::HasSubstr;
using testing::Not;

struct EndpointCheckTest : testing::Test, ModelRig {
    EndpointCheckTest() : ModelRig({.vendor = &net::ServiceAddresses::llm_anthropic}) {}

    EndpointCheck check{http, profiles, presets, services, exchange};

    // must() covers only a call that fails outright. An endpoint that refuses or can't be reached
    // still gives an outcome, with the reason under "error".
    Json verify(DraftEndpoint draft) { return to_json(must(check.verify(draft))); }
};

TEST_F(EndpointCheckTest, ListsTheChatModelsAndTheirLimits) {
    // The list mixes a name with blanks, its duplicate, a model that isn't for chat, one with a
    // context length and an entry without an id.
    server.on("GET", "/v1/models",
              Reply::json({{"data", Json::array({{{"id", " gpt-4o "}},
                                                 {{"id", "gpt-4o"}},
                                                 {{"id", "text-embedding-3-small"}},
                                                 {{"id", "m-long"}, {"top_provider", {{"context_length", 200000}}}},
                                                 {{"name", "no id"}}})}}));
    const auto outcome = verify({.provider = "openai_compatible", .base_url = server.url("/v1"), .model = "m-long"});
    auto result = outcome["result"];
    EXPECT_LT(result["latencyMs"].get<uint32_t>(), 20000u);
    // The latency differs from run to run, so it is checked against a bound and taken out before
    // the exact comparison.
    result.erase("latencyMs");
    // The two spellings of gpt-4o count as one model. Only the embedding model is counted as
    // dropped; the duplicate and the entry without an id are not.
    EXPECT_EQ(
        result.dump(),
        R"({"models":["gpt-4o","m-long"],"dropped":1,"droppedModels":["text-embedding-3-small"],)"
        R"("modelInList":true,"limits":{"contextWindow":200000,"maxOutput":null,"source":"endpoint",)"
        R"("contextWindowSource":"endpoint","maxOutputSource":null},"modelLimits":{"m-long":{"contextWindow":)"
        R"(200000,"maxOutput":null,"source":"endpoint","contextWindowSource":"endpoint","maxOutputSource":null}}})");
    EXPECT_EQ(outcome["error"], Json());
    EXPECT_EQ(server.last_request().header("authorization"), std::nullopt) << "no key was given";

    // The endpoint does list this model, but it was filtered out as unfit for chat, so it doesn't
    // count as being in the list.
    EXPECT_EQ(verify({.provider = "openai_compatible",
                      .base_url = server.url("/v1"),
                      .model = "text-embedding-3-small"})["result"]["modelInList"],
              false);
}

TEST_F(EndpointCheckTest, ClassifiesWhatWentWrong) {
    const auto base = server.url("/console");
    struct Case {
        Reply reply;
        std::string error;
    };
    // The web page gets a suggested address with the version part added. A 502 without a body has
    // no message to quote, so the status itself becomes the detail.
    const Case cases[] = {
        {Reply::json({{"error", {{"message", "invalid x-api-key"}}}}, 401),
         R"({"code":"auth_failed","detail":"invalid x-api-key"})"},
        {{.status = 200, .body = "<html>console</html>"},
         fmt::format(R"({{"code":"not_found","requested_url":"{}","suggested_url":"{}"}})",
                     server.url("/console/v1/models"), server.url("/console/v1"))},
        {Reply::json({{"error", "upstream down"}}, 500), R"({"code":"malformed","detail":"upstream down"})"},
        {{.status = 502}, R"({"code":"malformed","detail":"HTTP 502"})"},
        // The key would go along to wherever it leads.
        {Reply::redirect("https://example.com/v1/models", 301), R"({"code":"malformed","detail":"HTTP 301"})"},
    };
    for (const auto& c : cases) {
        server.on("GET", "/console/v1/models", c.reply);
        // The key is typed with blanks around it, and the header checked after the loop must not
        // contain them.
        const auto outcome = verify({.provider = "anthropic", .base_url = base, .api_key = " sk-ant "});
        EXPECT_EQ(outcome["ok"], false);
        EXPECT_EQ(outcome["error"].dump(), c.error);
        EXPECT_EQ(outcome["actionable"], true);
    }
    EXPECT_EQ(server.last_request().header("x-api-key"), "sk-ant");
    EXPECT_EQ(server.last_request().header("anthropic-version"), "2023-06-01");

    const auto refusing = bind_on_loopback();
    // Nothing accepts connections on this port, so there is no reply to classify. This is the one
    // failure here that isn't marked as actionable.
    const auto closed =
        verify({.provider = "openai_compatible", .base_url = fmt::format("http://localhost:{}/v1", refusing.port)});
    EXPECT_EQ(closed["error"].dump(), R"({"code":"unreachable","proxy_hint":false})");
    EXPECT_EQ(closed["actionable"], false);
}

TEST_F(EndpointCheckTest, ABlankBaseListsFromTheOfficialBase) {
    server.on("GET", "/v1/models", Reply::json({{"data", Json::array({{{"id", "claude-x"}}})}}));
    EXPECT_EQ(verify({.provider = "anthropic"})["result"]["models"], Json::array({"claude-x"}));
    EXPECT_EQ(server.last_request().header("x-api-key"), std::nullopt);
    // An unknown provider is a wrong argument and not a finding about an endpoint, so the call
    // itself fails.
    EXPECT_FALSE(check.verify({.provider = "gemini"}));
}

TEST_F(EndpointCheckTest, ATypedKeyOfARealLengthGoesOutWhole) {
    // Compared whole in both headers below, 56 characters long, so a key that was cut or masked on
    // its way out would show.
    const std::string key = "sk-proj-" + std::string(48, 'k');
    server.on("POST", "/v1/chat/completions",
              Reply::json({{"choices", Json::array({{{"message", {{"content", "好"}}}}})}, {"usage", Json::object()}}));
    server.on("GET", "/v1/models", Reply::json({{"data", Json::array({{{"id", "m"}}})}}));
    must(check.test_draft(
        {.provider = "openai_compatible", .base_url = server.url("/v1"), .api_key = " " + key + " ", .model = "m"}));
    EXPECT_EQ(server.last_request().header("authorization"), "Bearer " + key);
    EXPECT_EQ(verify({.provider = "openai_compatible", .base_url = server.url("/v1"), .api_key = key})["ok"], true);
    EXPECT_EQ(server.last_request().header("authorization"), "Bearer " + key);
}

TEST_F(EndpointCheckTest, KeepsAnEchoedKeyOutOfTheVerdicts) {
    const std::string key = "sk-live-key-0123456789";
    const auto header = base64_encode("Authorization: Bearer " + key);
    server.on("POST", "/v1/chat/completions",
              Reply::json({{"choices", Json::array({{{"message", {{"content", "got " + header}}}}})}}));
    const auto preview =
        must(check.test_draft(
                 {.provider = "openai_compatible", .base_url = server.url("/v1"), .api_key = key, .model = "m"}))
            .reply_preview;
    EXPECT_THAT(preview, HasSubstr("●●●●●●●●"));
    // The 22 bytes before the key end within the group at characters 28 to 31. Characters 32 to 43
    // therefore encode only bytes of the key, the stretch "-live-key".
    EXPECT_THAT(preview, Not(HasSubstr(header.substr(32, 12))));

    // A key that straddles where the detail is cut must not leave its start behind.
    server.on("GET", "/v1/models",
              Reply::json({{"error", {{"message", std::string(293, '.') + " " + key + " is invalid"}}}}, 401));
    const auto refused =
        verify({.provider = "openai_compatible", .base_url = server.url("/v1"), .api_key = key})["error"]["detail"];
    EXPECT_THAT(refused.get<std::string>(), Not(HasSubstr("sk-li")));
}

TEST_F(EndpointCheckTest, TestsADraftWithTheSavedKeyAndCutsTheReply) {
    const auto saved = must(profiles.create(
        {.name = "p", .provider = "openai_compatible", .base_url = server.url("/v1"), .model = "m", .api_key = "sk-1"},
        true));
    const std::string long_reply(150, 'x');
    server.on("POST", "/v1/chat/completions",
              Reply::json({{"choices", Json::array({{{"message", {{"content", "好" + long_reply}}}}})},
                           {"usage", {{"prompt_tokens", 9}, {"completion_tokens", 4}}}}));
    // The blank key together with existing_id means the saved key "sk-1". The blank is neither
    // sent as a key nor taken as a wish for none.
    const auto out = must(check.test_draft({.provider = "openai_compatible",
                                            .base_url = server.url("/v1"),
                                            .api_key = "  ",
                                            .model = " m2 ",
                                            .existing_id = saved.id}));
    // The preview is cut to 100 characters, not bytes: the first one takes three bytes in UTF-8,
    // and 99 x's follow it.
    EXPECT_EQ(dump_record(out), fmt::format(R"({{"ok":true,"provider":"openai_compatible","model":"m2",)"
                                            R"("reply_preview":"好{}","input_tokens":9,"output_tokens":4}})",
                                            std::string(99, 'x')));
    const auto sent = server.last_request();
    EXPECT_EQ(sent.header("authorization"), "Bearer sk-1");
    EXPECT_EQ(sent.body, R"({"model":"m2","max_tokens":256,"messages":[{"role":"user","content":")"
                         R"(回一句话证明你在听（中文不超过 20 字）。"}]})");

    // A blank model is refused before anything is sent, which is why the server still counts one
    // request.
    EXPECT_EQ(failure_of(check.test_draft({.provider = "openai_compatible", .model = " "})), "参数无效: 请先填写模型");
    EXPECT_EQ(server.requests().size(), 1u);

    // Without an id the active profile is tested. Its model is still "m", so testing the draft
    // with "m2" did not change what was saved.
    EXPECT_EQ(must(check.test_profile(std::nullopt)).model, "m");
}

}  // namespace
}  // namespace tavik::test
