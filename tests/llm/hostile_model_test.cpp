// A model endpoint that streams without end, for as long as the run lasts: each answer meets its limit, memory stays
// bounded and the other commands keep answering.
#include <thread>

#include "llm/commands.h"
#include "llm/hostile_streams.h"
#include "llm/model_rig.h"
#include "support/command_harness.h"
#include "support/endless_server.h"
#include "support/hostile_run.h"
#include "support/patience.h"

namespace tavik::test {
namespace {

using namespace llm;

/// An answer may hold 16 MiB; with its events and the buffers of the transfer, a few times that.
constexpr uint64_t max_growth_bytes = 128 << 20;

// ModelRig is a base class, so its vault, profiles and exchange exist before the constructor body
// hands them to the command table. The members below are destroyed in reverse order:
// sent_listening goes first, while the counter and the events its handler uses are still alive.
struct HostileModel : testing::Test, ModelRig {
    HostileModel() {
        register_llm_commands(pages.table, presets, profiles, [] { return Status{}; });
        register_chat_commands(pages.table, exchange, events);
        sent_listening = events.emitted.connect([this](const Event&) { ++emitted; });
    }

    Events events;
    std::atomic<uint64_t> emitted = 0;
    CommandHarness pages;
    Connection sent_listening;
};

TEST_F(HostileModel, EveryEndlessStreamMeetsItsLimitWhileMemoryStaysBoundedAndCommandsAnswer) {
    struct Endpoint {
        HostileStream stream;
        std::unique_ptr<EndlessServer> server;
        std::string profile_id;
    };
    std::vector<Endpoint> endpoints;
    for (auto& hostile : hostile_streams()) {
        // The server takes the piece function here, before the whole stream is moved into the list
        // further down. After that move, hostile must not be read again in this turn of the loop.
        auto server = std::make_unique<EndlessServer>("Content-Type: text/event-stream\r\n", hostile.piece);
        const auto profile = must(profiles.create({.name = hostile.name,
                                                   .provider = "openai_compatible",
                                                   .base_url = server->url("/v1"),
                                                   .model = "m",
                                                   .api_key = "sk-hostile-0123456789"},
                                                  false));
        endpoints.push_back({std::move(hostile), std::move(server), profile.id});
    }

    // The peak is reset once the servers and profiles exist, so the growth measured later leaves
    // out what the setup used.
    reset_peak_resident();
    const auto resting = resident_bytes();
    const auto started = std::chrono::steady_clock::now();
    const auto run = hostile_run_length();
    std::atomic<bool> done = false;
    std::atomic<int> answers = 0;
    // The thread captures locals by reference. They are declared before it, so they outlive it
    // even if the test leaves early and the jthread joins in its destructor.
    std::jthread hostile([&] {
        // The clock is read between answers, so an answer begun just before the deadline still
        // runs to its end. The endpoints take turns: with three of them, number 4 asks endpoint 1.
        for (int number = 0; std::chrono::steady_clock::now() - started < run; ++number) {
            const auto& endpoint = endpoints[number % endpoints.size()];
            const Json request{{"req",
                                {{"profile_id", endpoint.profile_id},
                                 {"messages", Json::array({{{"role", "user"}, {"content", "hi"}}})}}},
                               {"streamId", fmt::format("s{}", number)}};
            // EXPECT and not ASSERT: a failed ASSERT would return from the lambda before done is
            // set, and the loop below would never end.
            EXPECT_EQ(pages.failure("llm_chat_stream", request),
                      "HTTP_ERROR: HTTP 请求失败: OpenAI 兼容 流式错误: " + endpoint.stream.error);
            ++answers;
        }
        done = true;
    });

    Duration slowest{};
    int listed = 0;
    // Listings run on this thread while the other one is reading endless answers. The slowest is
    // kept, because an average would hide one long stall.
    while (!done) {
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(pages.call("llm_list_profiles").size(), endpoints.size());
        slowest = std::max(slowest, std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - asked));
        ++listed;
        std::this_thread::sleep_for(20ms);
    }
    hostile.join();
    const auto growth = peak_resident_bytes() - resting;
    RecordProperty("peak_growth_mib", std::to_string(growth >> 20));
    RecordProperty("slowest_listing_ms", std::to_string(slowest.count()));
    std::cout << fmt::format("{} answers, {} listings, slowest {} ms, peak growth {} MiB, now {} MiB above\n",
                             answers.load(), listed, slowest.count(), growth >> 20, (resident_bytes() - resting) >> 20);
    // With three streams, answers 0, 1 and 2 visit each endpoint once. A run too short for that
    // fails here and does not pass with a limit left untried.
    EXPECT_GE(answers, static_cast<int>(endpoints.size()));
    EXPECT_LT(growth, max_growth_bytes);
    EXPECT_LT(slowest, patient(1s));
}

}  // namespace
}  // namespace tavik::test
