/*
 * Checks that client settings in JSON and TOML can be edited without disturbing the rest of the
 * text. The JSON tests parse a document, change its value and render it, and expect comments,
 * number spelling, indentation and line ends to survive. The TOML tests put in or remove one
 * server entry, whichever way its tables are written. Most cases are pairs of text before and
 * after, compared byte for byte.
 */
#include "mcp/clients/entries.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace mcp;

// The edit touches only the parsed value; render carries the differences back into the original
// text.
std::string edited(std::string text, const std::function<void(Json&)>& edit) {
    auto document = must(JsonDocument::parse(std::move(text)));
    edit(document.value);
    return must(document.render());
}

TEST(JsonDocument, ReadsJson5AndRefusesWhatIsNot) {
    // Packs many JSON5 forms into one text, after a byte order mark. The escaped surrogate pair
    // becomes one emoji, while the lone half before \x41 becomes the replacement character.
    // -Infinity has no JSON form and turns into null.
    const auto text =
        "\uFEFF// c\n{a: 'it\\'s', /* c */ \"b\": [+1, .5, 0x1F, -Infinity,], $c: '\\ud83d\\ude00\\ud83d\\x41'}";
    EXPECT_EQ(must(parse_json5(text)).value, json(R"({"a": "it's", "b": [1, 0.5, 31, null], "$c": "😀\ufffdA"})"));

    for (const auto* broken :
         {"", "{", "{a 1}", "[1 2]", "[,]", "{} x", "/* {}", "'a\nb'", "'\\u12'", "[nan]", "[1.2.3]"}) {
        EXPECT_FALSE(parse_json5(broken)) << broken;
    }
    // Deep nesting must end in a refusal and not use up the stack.
    EXPECT_FALSE(parse_json5(std::string(100'000, '[')));
}

TEST(JsonDocument, AddsInTheStyleOfTheFileAndRemovesWithoutATrace) {
    // The new member follows its surroundings: one line stays one line, while tabs, four spaces,
    // CRLF and a trailing comma are each carried on. 1.10 and the 24-digit number keep their
    // spelling, which a round trip through a number could lose.
    const std::pair<std::string, std::string> cases[] = {
        {"{}", "{\n  \"new\": [\n    1\n  ]\n}"},
        {R"({"n":1.10,"big":123456789012345678901234})", R"({"n":1.10,"big":123456789012345678901234, "new": [1]})"},
        {"// top\n{\n\t\"a\": 1e3 // why\n}\n", "// top\n{\n\t\"a\": 1e3, // why\n\t\"new\": [\n\t\t1\n\t]\n}\n"},
        {"{\r\n    a: 'x',\r\n    // last\r\n}",
         "{\r\n    a: 'x',\r\n    // last\r\n    \"new\": [\r\n        1\r\n    ],\r\n}"},
    };
    for (const auto& [before, after] : cases) {
        EXPECT_EQ(edited(before, [](Json& value) { value["new"] = Json::array({1}); }), after);
        // Removing the member has to restore the exact text, including the comma that was added
        // after 1e3.
        EXPECT_EQ(edited(after, [](Json& value) { value.erase("new"); }), before);
    }
}

TEST(JsonDocument, ChangesOnlyWhatWasChanged) {
    const auto erase = [](Json& value) { value.erase("x"); };
    EXPECT_EQ(edited("{ // c\n \"x\": 1, \"y\": 2.0}", erase), "{ // c\n  \"y\": 2.0}");
    // With a repeated key, erasing takes out both members; otherwise the earlier one would come
    // back into effect.
    EXPECT_EQ(edited(R"({"x": 1, "y": 2.0, "x": 3})", erase), R"({ "y": 2.0})");
    // When the key is set, only its last occurrence changes, because that is the one whose value
    // counts.
    EXPECT_EQ(edited(R"({"x": 1, "y": 0x10, "x": 3 /* c */})", [](Json& value) { value["x"] = 4; }),
              R"({"x": 1, "y": 0x10, "x": 4 /* c */})");
    // Elements are matched by value: 2 still equals 2.0 and 5 equals 5.0, so those keep their
    // spelling while 3 and 4 go.
    EXPECT_EQ(edited("[1.0, [2.0, 3], 4, 5.0]", [](Json& value) { value = json("[1, [2], 5]"); }), "[1.0, [2.0], 5.0]");
}

// The quotes inside the command make sure that escaping is needed on the way into TOML.
const Json codex_entry = json(R"({"command": "/b \"in\"", "env": {"T": "1"}})");

TEST(TomlDocument, WritesTheEntryHoweverTheTablesAreSpelled) {
    const std::string command = R"(command = "/b \"in\"")";
    const std::string env = R"(env = { T = "1" })";
    const std::string table = "[mcp_servers.tavik]\n" + command + "\n" + env + "\n";
    // Text that only looks like structure: a table header inside a multi-line string that ends in
    // a quote of its own, brackets in a comment and in a string, and a date with a space. A search
    // by lines would put the entry in the wrong place.
    const std::string decoys =
        "s = '''\n[mcp_servers.tavik]\n''''\nl = [ # ]\n  \"]\", {a = 1},\n]\nd = 1979-05-27 07:32:00Z\n";
    const std::pair<std::string, std::string> cases[] = {
        {"", table},
        {decoys, decoys + "\n" + table},
        {"[mcp_servers]\ntavik = 'x' # old\nn = 1_0", "[mcp_servers]\nn = 1_0\n\n" + table},
        {"[[mcp_servers.tavik]]\na = 1\n", table},
        {"[ mcp_servers . \"tav\\u0069k\" ]\r\ncommand = 'x' # c\r\nargs = []\r\n\r\n[z]\r\n",
         "[ mcp_servers . \"tav\\u0069k\" ]\r\n" + command + " # c\r\nargs = []\r\n" + env + "\r\n\r\n[z]\r\n"},
        {"[mcp_servers.tavik.env]\nU = '2'\n",
         "[mcp_servers.tavik.env]\nU = '2'\nT = \"1\"\n\n[mcp_servers.tavik]\n" + command + "\n"},
        {"[mcp_servers]\ntavik.env.T = '0'\n", "[mcp_servers]\ntavik.env.T = \"1\"\ntavik." + command + "\n"},
        {"mcp_servers = { a = {} }", "mcp_servers = { a = {}, tavik." + command + ", tavik." + env + " }"},
        {"mcp_servers.tavik = { env = 3 }", "mcp_servers.tavik = { " + env + ", " + command + " }"},
    };
    for (const auto& [before, after] : cases) {
        auto document = must(TomlDocument::parse(before));
        must(put_entry(document, codex_entry));
        EXPECT_EQ(document.text(), after);
    }
}

TEST(TomlDocument, RemovesTheEntryAndNothingElse) {
    // The env subtable goes too, although another server stands between it and its parent. tavik2
    // merely begins with the same letters and has to stay.
    const std::pair<std::string, std::string> cases[] = {
        {"a = 1\n\n[mcp_servers.tavik]\nc = 1\n\n# other\n[mcp_servers.b]\n\n[mcp_servers.tavik.env]\nT = 1\n",
         "a = 1\n\n# other\n[mcp_servers.b]\n"},
        {"[mcp_servers]\ntavik.a = 1\ntavik2 = 2\ntavik.b = { c = 1 }\n", "[mcp_servers]\ntavik2 = 2\n"},
        {"mcp_servers = { tavik.a = 1, b = 2, tavik.c = {} }", "mcp_servers = { b = 2 }"},
    };
    for (const auto& [before, after] : cases) {
        auto document = must(TomlDocument::parse(before));
        EXPECT_TRUE(must(remove_entry(document)));
        EXPECT_EQ(document.text(), after);
        // The second attempt finds nothing and says so without an error.
        EXPECT_FALSE(must(remove_entry(document)));
    }
}

}  // namespace
}  // namespace tavik::test
