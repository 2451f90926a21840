#include "llm/commands.h"

#include "llm/model_rig.h"

#include "support/command_harness.h"
#include "support/http_server.h"
#include "vault/test_vault.h"

namespace tavik::test {
namespace {

using namespace llm;
using testing::ElementsAre;

struct ChatCommands : testing::Test, ModelRig {
    ChatCommands() {
        register_chat_commands(pages.table, exchange, events);
        sent_listening = events.emitted.connect([this](const Event& event) {
            std::lock_guard lock(mutex);
            if (event.name == "vault://llm-stream") seen.push_back(event.payload);
        });
        must(profiles.create({.name = "p",
                              .provider = "openai_compatible",
                              .base_url = server.url("/v1"),
                              .model = "m",
                              .api_key = "sk-k"},
                             true));
    }

    std::vector<std::string> kinds() {
        std::lock_guard lock(mutex);
        std::vector<std::string> names;
        for (const auto& event : seen)
            names.push_back(event["kind"].get<std::string>() + ":" + event["stream_id"].get<std::string>());
        return names;
    }
    Json ask(std::string_view stream) {
        return {{"req", {{"messages", Json::array({{{"role", "user"}, {"content", "hi"}}})}}}, {"streamId", stream}};
    }

    Events events;
    std::mutex mutex;
    std::vector<Json> seen;
    CommandHarness pages;
    Connection sent_listening;
};

Reply stream_of(std::string body) {
    return {.body = std::move(body), .headers = {{"Content-Type", "text/event-stream"}}};
}

TEST_F(ChatCommands, StreamStartsDeltasAndOneDone) {
    server.on("POST", "/v1/chat/completions",
              stream_of(R"(data: {"choices":[{"delta":{"content":"yes","reasoning_content":"hidden"}}]})"
                        "\n\ndata: [DONE]\n\n"));
    const auto answer = pages.call("llm_chat_stream", ask("s1"));
    EXPECT_EQ(answer["content"].dump(), R"([{"type":"text","text":"yes"}])");
    EXPECT_THAT(kinds(), ElementsAre("start:s1", "text_delta:s1", "done:s1"));
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen[1].dump(), R"({"kind":"text_delta","stream_id":"s1","block_index":0,"text":"yes"})");
    EXPECT_EQ(seen[2]["response"], answer);
}

TEST_F(ChatCommands, SendAnErrorEventOnlyForAStreamThatHadBegun) {
    server.on("POST", "/v1/chat/completions",
              stream_of(R"(data: {"error":{"message":"boom"}})"
                        "\n\n"));
    EXPECT_EQ(pages.failure("llm_chat_stream", ask("s2")), "HTTP_ERROR: HTTP 请求失败: OpenAI 兼容 流式错误: boom");
    EXPECT_THAT(kinds(), ElementsAre("start:s2", "error:s2"));

    server.on("POST", "/v1/chat/completions", Reply{.status = 500, .body = "down"});
    EXPECT_EQ(pages.failure("llm_chat_stream", ask("s3")), "HTTP_ERROR: HTTP 请求失败: OpenAI 兼容 API 500 m: down");
    EXPECT_THAT(kinds(), ElementsAre("start:s2", "error:s2")) << "a refusal sends no event";
}

TEST_F(ChatCommands, CancelStopsTheStreamOfThatIdOnly) {
    server.on("POST", "/v1/chat/completions", Reply::silence());
    std::jthread waiting([&] {
        const auto answer = pages.call("llm_chat_stream", ask("s4"));
        EXPECT_EQ(answer["stop_reason"], "cancelled");
        EXPECT_EQ(answer["content"], Json::array());
    });
    server.wait_for_requests(1);
    EXPECT_EQ(pages.call("llm_chat_cancel", {{"requestId", "other"}}), false);
    EXPECT_EQ(pages.call("llm_chat_cancel", {{"requestId", "s4"}}), true);
    waiting.join();
    EXPECT_THAT(kinds(), ElementsAre("done:s4"));
    EXPECT_EQ(pages.call("llm_chat_cancel", {{"requestId", "s4"}}), false);
}

}  // namespace
}  // namespace tavik::test
