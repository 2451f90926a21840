/*
 * Calls commands by name on a table that the fixture fills with five small commands, synchronous
 * and asynchronous, some of which fail. The tests pin how JSON arguments become parameters, the
 * exact failure texts, the signatures read off the handlers, the gate and the running order.
 * GoogleTest builds a new fixture for each test, so a command or gate added in one test doesn't
 * reach the next.
 */
#include "commands/command_table.h"

#include "support/command_harness.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;

class Commands : public testing::Test, public CommandHarness {
protected:
    Commands() {
        // Two keys serve three parameters: CallingWindow takes no key, because the table fills it
        // in from the call.
        table.sync("rename", {"tabId", "title"},
                   [](uint32_t id, CallingWindow window, std::optional<std::string> title) {
                       return fmt::format("{} {} {}", id, window.label, title.value_or("-"));
                   });
        table.async("missing", {}, []() -> Status { return not_found("x"); });
        table.sync("direct", {}, []() -> Result<int> { return invalid_input.direct("名称不能为空"); });
        table.sync("throws", {}, [] { throw std::runtime_error("boom"); });
        table.sync("nothing", {}, [] {});
    }
};

TEST_F(Commands, DecodeArgumentsByKey) {
    EXPECT_EQ(call("rename", json(R"({"title":"t","tabId":7,"other":1})"), "shell-1"), "7 shell-1 t");
    EXPECT_EQ(call("rename", json(R"({"tabId":7,"title":null})")), "7 main -");
    EXPECT_EQ(call("nothing", 5), nullptr);
}

TEST_F(Commands, ReportTheFirstBadArgumentAsBareText) {
    // An array has no keys, so the first registered key is reported as missing.
    EXPECT_EQ(failure("rename", json("[7]")),
              "invalid args `tabId` for command `rename`: command rename missing required key tabId");
    // Both values have the wrong type. The order of the registered keys decides which one is
    // reported, not the order in the JSON text.
    EXPECT_EQ(failure("rename", json(R"({"title":1,"tabId":"7"})")),
              "invalid args `tabId` for command `rename`: invalid type: string \"7\", expected u32");
    EXPECT_EQ(failure("Rename"), "Command Rename not found");
}

TEST_F(Commands, DescribeWhatPagesMustSendUnderEachKey) {
    // The stop_token takes no key, so "value" belongs to the Json parameter, which accepts
    // anything.
    table.async("keep", {"key", "value"}, [](std::string, std::stop_token, Json) {});
    const auto described = dump_json(to_json(table.signatures()));
    EXPECT_THAT(described, HasSubstr(R"({"name":"keep","keys":[{"name":"key","need":"value"},)"
                                     R"({"name":"value","need":"any"}]})"));
    EXPECT_THAT(described, HasSubstr(R"({"name":"rename","keys":[{"name":"tabId","need":"value"},)"
                                     R"({"name":"title","need":"optional"}]})"));
    EXPECT_THAT(described, HasSubstr(R"({"name":"nothing","keys":[]})"));
}

TEST_F(Commands, MapFailuresToCodeAndMessage) {
    EXPECT_EQ(dump_json(invoke("missing").error()), R"({"code":"NOT_FOUND","message":"未找到: x"})");
    EXPECT_EQ(failure("direct"), "INVALID_INPUT: 名称不能为空");
    EXPECT_EQ(failure("throws"), "INTERNAL: boom");
}

TEST_F(Commands, TheGateComesBeforeLookupAndDecoding) {
    table.set_gate([](const Invocation& call) { return call.command == "nothing" ? Status() : app_locked("locked"); });
    EXPECT_EQ(failure("rename"), "APP_LOCKED: locked");
    EXPECT_EQ(failure("unknown"), "APP_LOCKED: locked");
    EXPECT_EQ(call("nothing"), nullptr);
}

TEST_F(Commands, SynchronousOnesKeepTheirOrderWhileAnAsynchronousOneWaits) {
    std::vector<int> order;
    // Runs for an hour unless stopped, so the test would stall here if synchronous commands waited
    // for it.
    table.async("wait", {}, [](std::stop_token stop) { sleep_for(1h, stop); });
    table.sync("append", {"n"}, [&](int n) { order.push_back(n); });

    table.invoke({"wait"}, [](Answer) {});
    for (int n = 0; n < 100; ++n) table.invoke({"append", {{"n", n}}}, [](Answer) {});
    // This call waits for its answer. Synchronous commands run in order, so the hundred appends
    // are done by then and `order` can be read without a lock.
    call("nothing");
    EXPECT_EQ(order.size(), 100U);
    EXPECT_TRUE(std::ranges::is_sorted(order));
}

}  // namespace
}  // namespace tavik::test
