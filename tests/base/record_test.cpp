/*
 * Checks how records declared by macro turn into JSON and back. Two small structs cover renamed
 * keys, defaults, omitted fields and a three-state field, and each test compares the exact output
 * or the exact error text. Values already parsed go through `from_json`, while raw text goes
 * through `parse_record`, whose errors also carry a position.
 */
#include "base/record.h"

#include "support/results.h"

namespace tavik::test {
namespace {

enum class Action { Direct, Proxy, Block };
TAVIK_ENUM(Action, "direct", "proxy", "block")

struct Rule {
    std::string pattern;
    Action action = Action::Direct;
    std::optional<uint16_t> port;
    bool enabled = true;
};
// The order here is also the order of the array form, so moving a field changes what
// `["x","block",null]` means. Only `enabled` may be left off the end of an array; `port` may be
// absent from an object, yet `["x","block"]` fails with length 2.
TAVIK_RECORD(Rule, pattern, (action, key("type")), port, (enabled, defaulted))

struct Profile {
    // Absent leaves the outer state empty and null leaves the inner one empty. Writing merges
    // them: an absent value comes out as `null`.
    ThreeState<int64_t> expires_at;
    std::vector<Rule> route_rules;
    std::optional<std::string> note;
    double zoom_factor = 3;
    Json extra;
};
TAVIK_CAMEL_RECORD(Profile, expires_at, (route_rules, defaulted), (note, omit_empty), (zoom_factor, defaulted),
                   (extra, defaulted, omit_empty))

TEST(Record, WritesFieldsInDeclarationOrder) {
    // `note` and `extra` stay empty and so vanish from the output, while the empty `port` is
    // written as null because it has no `omit_empty`.
    const Profile profile{.route_rules = {{"a/\"中\x01", Action::Proxy}}};
    EXPECT_EQ(
        dump_record(profile),
        R"({"expiresAt":null,"routeRules":[{"pattern":"a/\"中\u0001","type":"proxy","port":null,"enabled":true}],)"
        R"("zoomFactor":3.0})");
}

TEST(Record, ReadsEveryAcceptedForm) {
    for (const auto* text : {R"({"type":"block","pattern":"x","other":{"deep":[1]}})",
                             R"({"pattern":"x","type":{"block":null},"port":null})", R"(["x","block",null])"}) {
        EXPECT_EQ(dump_record(must(parse_record<Rule>(text))),
                  R"({"pattern":"x","type":"block","port":null,"enabled":true})");
    }
}

TEST(Record, TellsAbsentFromNullInAThreeStateField) {
    EXPECT_FALSE(must(parse_record<Profile>("{}")).expires_at);
    EXPECT_FALSE(must(parse_record<Profile>(R"({"expiresAt":null})")).expires_at.value());
    EXPECT_EQ(must(parse_record<Profile>(R"({"expiresAt":-5})")).expires_at.value(), -5);
}

TEST(Record, SaysExactlyWhatIsWrongWithAValue) {
    // The cases with a bad `port`, `type` or `enabled` lack `pattern` too, so a wrong value must
    // be reported ahead of a missing field.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"type":"proxy"})", "missing field `pattern`"},
        {R"({"pattern":null})", "invalid type: null, expected a string"},
        {R"({"port":70000})", "invalid value: integer `70000`, expected u16"},
        {R"({"port":-1})", "invalid value: integer `-1`, expected u16"},
        {R"({"port":5.0})", "invalid type: floating point `5.0`, expected u16"},
        {R"({"enabled":"a\n"})", R"(invalid type: string "a\n", expected a boolean)"},
        {R"({"type":"x"})", "unknown variant `x`, expected one of `direct`, `proxy`, `block`"},
        {R"({"type":{}})", "invalid value: map, expected map with a single key"},
        {R"({"type":{"block":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"type":[]})", "invalid type: sequence, expected string or map"},
        {R"(["x","block"])", "invalid length 2, expected struct Rule with 4 elements"},
        {R"(["x","block",1,true,0])", "invalid length 5, expected fewer elements in array"},
        {"true", "invalid type: boolean `true`, expected struct Rule"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(failure_of(from_json<Rule>(json(text))), std::string("JSON 解析错误: ") + expected);
    }
}

TEST(Record, AddsThePositionWhenReadingText) {
    // Columns count from 1 and point to where reading stopped: the second `"note"` key ends at
    // column 18, and the `}` that reveals the missing `pattern` is column 17.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"note":"a","note":"a"})", "duplicate field `note` at line 1 column 18"},
        {"{\"routeRules\":[\n {\"pattern\":12}]}", "invalid type: integer `12`, expected a string at line 2 column 14"},
        {R"({"routeRules":[{}]})", "missing field `pattern` at line 1 column 17"},
        {R"({"routeRules":[["x",7]]})", "expected value at line 1 column 21"},
        {R"({"routeRules":[["x","block",1,true,0]]})", "trailing characters at line 1 column 36"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(failure_of(parse_record<Profile>(text)), std::string("JSON 解析错误: ") + expected);
    }
}

TEST(Record, AFreeValueNeverKeepsARepeatedKey) {
    // Unlike a declared field, where a repeat is an error, the last value wins here, even in a
    // nested object.
    const auto profile = must(parse_record<Profile>(R"({"extra":{"a":{"k":1,"k":2}}})"));
    EXPECT_EQ(dump_json(profile.extra), R"({"a":{"k":2}})");
}

}  // namespace
}  // namespace tavik::test
