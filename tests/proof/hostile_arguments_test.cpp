#include "proof/swept_program.h"

namespace tavik::test {
namespace {

using testing::IsEmpty;

/// A value nested that deep, arrays in arrays.
Json nested(int depth) {
    Json value = Json::array();
    for (int i = 0; i < depth; ++i) value = Json::array({std::move(value)});
    return value;
}

/// Values that no argument expects, whatever its type. A mebibyte only when `large`: every call's arguments go into
/// an audit row, and the tools that read the audit would spend minutes on a thousand mebibytes of them.
std::vector<std::pair<std::string, Json>> hostile_values(const Json& schema, bool large) {
    std::vector<std::pair<std::string, Json>> values = {
        {"null", nullptr},
        {"the largest integer", std::numeric_limits<int64_t>::max()},
        {"the smallest integer", std::numeric_limits<int64_t>::min()},
        {"an unsigned overflow", std::numeric_limits<uint64_t>::max()},
        {"-1", -1},
        {"0", 0},
        {"a huge float", 1e308},
        {"a NUL byte", std::string("a\0b", 3)},
        {"a deep nesting", nested(100)},
        {"an object", Json{{"a", Json{{"b", 1}}}}},
        {"an empty text", ""},
        {"control characters and a surrogate's worth of bytes", "\x01\x1f\xed\xa0\x80\n\r../../etc/passwd"},
    };
    const auto type = string_at(schema, "type").value_or("");
    if (large) values.emplace_back("1 MiB", std::string(1 << 20, 'x'));
    // The same type, to reach past the checks of types.
    if (type == "array") values.emplace_back("an array of 100,000 texts", Json(std::vector<std::string>(100'000, "x")));
    if (type != "boolean") values.emplace_back("a boolean", true);
    if (type != "string") values.emplace_back("a text", "1");
    return values;
}

class HostileArguments : public testing::Test, protected SweptProgram {
protected:
    HostileArguments() {
        store_marked_credentials();
        approve_every_prompt();
    }

    /// Whatever the call, the program answers it, and goes on answering.
    void expect_answers(std::vector<ToolCall> calls) const {
        // Few enough at a time that none waits for the others beyond the client's patience.
        const auto sweep = make_at_once(std::move(calls), 16);
        EXPECT_THAT(sweep.failures, IsEmpty());
        EXPECT_FALSE(tools().empty());
    }
};

// Thousands of calls, some of them with a mebibyte: this runs with the long tests.
TEST_F(HostileArguments, DISABLED_EveryArgumentOfEveryToolSurvivesValuesOfTheWrongShape) {
    std::vector<ToolCall> calls;
    for (const auto& tool : tools()) {
        const auto plausible = plausible_arguments(tool, tool.credential_kind.value_or("github_token"));
        bool first_text = true;
        for (const auto& [name, schema] : member(tool.input_schema, "properties").items()) {
            const bool text = string_at(schema, "type") == "string";
            for (auto& [what, value] : hostile_values(schema, text && std::exchange(first_text, false))) {
                auto args = plausible;
                args[name] = std::move(value);
                calls.push_back({tool.name, fmt::format("{} as {}", what, name), std::move(args)});
            }
        }
    }
    expect_answers(std::move(calls));
}

TEST_F(HostileArguments, EveryToolSurvivesArgumentsThatAreMissingOrNoObject) {
    std::vector<ToolCall> calls;
    for (const auto& tool : tools()) {
        for (auto [what, args] : std::vector<std::pair<std::string, Json>>{{"no arguments", Json::object()},
                                                                           {"a list", Json::array({1, 2})},
                                                                           {"a number", 7},
                                                                           {"a text", "args"}}) {
            calls.push_back({tool.name, what, std::move(args)});
        }
        // Written out by hand: the serialiser recurses, and under AddressSanitizer this depth overflows its stack.
        constexpr size_t depth = 5000;
        calls.push_back({tool.name, "a deep nesting", {}, std::string(depth, '[') + std::string(depth, ']')});
    }
    expect_answers(std::move(calls));
}

}  // namespace
}  // namespace tavik::test
