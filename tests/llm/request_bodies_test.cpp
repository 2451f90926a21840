/*
 * Compares the exact JSON that openai_request_body and anthropic_request_body build from a
 * ChatRequest, a preset table and an API profile. Both tests dump the body and match the whole
 * string, so a change in the order of members fails them as surely as a changed value.
 */
#include "llm/request_bodies.h"

#include "support/results.h"

namespace tavik::test {
namespace {

using namespace llm;

TEST(RequestBodies, TurnBlocksIntoOpenAiMessages) {
    const PresetTable presets{net::ServiceAddresses{}};
    const ApiProfileInfo profile{.provider = "openai_compatible", .model = "m"};
    const auto request = must(parse_record<ChatRequest>(R"({
        "system": [{"type": "text", "text": "one"}, {"type": "text", "text": "two"}],
        "messages": [
            {"role": "user", "content": "q"},
            {"role": "assistant", "content": [{"type": "text", "text": "let me look"},
                                              {"type": "tool_use", "id": "t1", "name": "f", "input": {"a": 1}}]},
            {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "t1", "content": "r1"},
                                         {"type": "text", "text": "and?"},
                                         {"type": "tool_result", "tool_use_id": "t2", "content": [1]}]},
            {"role": "assistant", "content": [{"type": "thinking", "thinking": "hm"}]},
            {"role": "system", "content": [{"type": "text", "text": "dropped"}]}
        ],
        "model": "override", "max_tokens": 100
    })"));
    // The request's model "override" wins over the profile's "m", and the two system texts become
    // one leading message joined by a newline. The second user turn mixes text with tool results:
    // its text comes out first, then one "tool" message per result, where the non-string content
    // [1] turns into "". A turn with nothing but thinking keeps its place with null content, while
    // a system role inside the list disappears.
    EXPECT_EQ(openai_request_body(presets, profile, request).dump(),
              R"({"model":"override","max_tokens":100,"messages":[{"role":"system","content":"one\ntwo"},)"
              R"({"role":"user","content":"q"},)"
              R"({"role":"assistant","content":"let me look","tool_calls":[{"id":"t1","type":"function",)"
              R"("function":{"name":"f","arguments":"{\"a\":1}"}}]},)"
              R"({"role":"user","content":"and?"},{"role":"tool","tool_call_id":"t1","content":"r1"},)"
              R"({"role":"tool","tool_call_id":"t2","content":""},{"role":"assistant","content":null}]})");
}

TEST(RequestBodies, KeepOnlyTheToolMembersAnAnthropicEndpointKnows) {
    const PresetTable presets{net::ServiceAddresses{}};
    const ApiProfileInfo profile{.provider = "anthropic", .model = "c"};
    ChatRequest request{.messages = {{"user", "q"}}};
    request.tools = std::vector<Json>{Json{{"name", "f"}, {"extra", 1}}};
    // The request names neither model nor limit, so the body takes "c" from the profile and still
    // carries a max_tokens of 4096.
    EXPECT_EQ(anthropic_request_body(presets, profile, request).dump(),
              R"({"model":"c","max_tokens":4096,"messages":[{"role":"user","content":"q"}],"stream":true,)"
              R"("tools":[{"name":"f"}]})");
}

}  // namespace
}  // namespace tavik::test
