/*
 * Pins down the rules for topic filters and what is decided with them: matching, validation, the
 * SQL LIKE pattern that narrows a query, the alias that names a topic, and how long its history is
 * kept. The functions under test take their data as arguments, so no broker or database is needed.
 * The two small builders default to or fix the broker `b1`, which most lookups ask for.
 */
#include "mqtt/topics.h"

#include "mqtt/history_rule.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace mqtt;
using testing::HasSubstr;

TEST(Topics, MatchFiltersLevelByLevel) {
    struct Case {
        std::string_view filter;
        std::string_view topic;
        bool matches;
    };
    // `#` also matches its parent level, so `sport/#` takes `sport`, while `+` needs a level to be
    // there, though it may be empty, as in `a/`. A `#` before the end matches nothing, even its
    // own text, and one that shares a level is an ordinary character. `#` takes `$SYS` topics too.
    const Case cases[] = {
        {"sport/#", "sport", true},  {"sport/#", "sport/a/b", true}, {"sport/+", "sport", false}, {"a/+", "a/", true},
        {"a/+", "a/b/c", false},     {"+/+", "/finance", true},      {"#", "$SYS/uptime", true},  {"#", "", true},
        {"a/#/b", "a/x/b", false},   {"a/#/b", "a/#/b", false},      {"a#", "a#", true},          {"a#", "ab", false},
        {"Home/x", "home/x", false}, {"a//b", "a//b", true},         {"a/b", "a/b/", false},
    };
    for (const auto& [filter, topic, matches] : cases)
        EXPECT_EQ(topic_matches_filter(filter, topic), matches) << filter << " / " << topic;
}

TEST(Topics, RefuseFiltersWithMisplacedWildcards) {
    // Where several rules could apply, the message shows which is reported: `x/+#` is refused for
    // its `#`, not its `+`.
    const std::pair<std::string, std::string> refused[] = {
        {"", "topic 过滤器不能为空"},
        {std::string(1025, 'a'), "topic 过滤器过长（上限 1024）"},
        {"a/#/b", "# 只能出现在过滤器末尾（如 a/b/#）"},
        {"a/b#", "# 必须独占一段，不能与其它字符混写（如 a/b# 非法）"},
        {"a+/b", "+ 必须独占一段，不能与其它字符混写（如 a+/b 非法）"},
        {"x/+#", "# 必须独占一段"},
    };
    for (const auto& [filter, why] : refused) {
        const auto checked = validate_topic_filter(filter);
        EXPECT_THAT(failure_of(checked), HasSubstr(why)) << filter;
        EXPECT_EQ(checked ? "" : checked.error().code(), "INVALID_INPUT");
    }
    for (const auto* filter : {"#", "+", "a/#", "/a//b", "+/+/#"}) EXPECT_TRUE(validate_topic_filter(filter)) << filter;
    // Exactly at the limit; 1025 above is refused.
    EXPECT_TRUE(validate_topic_filter(std::string(1024, 'a')));
}

TEST(Topics, PreselectEveryTopicThatAFilterMatches) {
    // The pattern may select too much but must not miss a match. `/#` becomes a bare `%` because
    // `a/+/b/#` also matches `a/x/b`, which has no slash at its end. `a/%` lets `a/b/c` through,
    // which `a/+` doesn't match, and the underscore of `a_b` stands for any character in LIKE.
    EXPECT_EQ(topic_filter_like_pattern("a/+/b/#"), "a/%/b%");
    EXPECT_EQ(topic_filter_like_pattern("a/#"), "a%");
    EXPECT_EQ(topic_filter_like_pattern("#"), "%");
    EXPECT_EQ(topic_filter_like_pattern("a_b"), "a_b");
    EXPECT_EQ(topic_filter_like_pattern("a/+"), "a/%");
}

MqttTopicAlias alias(std::string pattern, std::string credential = "b1") {
    return {.credential_id = std::move(credential), .topic_pattern = std::move(pattern), .alias = "x"};
}

TEST(Topics, NameATopicByItsExactAliasElseTheLongestPattern) {
    const std::vector aliases{
        alias("home/#"), alias("home/+/temp"), alias("home/kitchen/+", "b2"), alias("home/kitchen/temp"),
        alias("+/+/+"),  alias("#/no")};
    // The result is a pointer into the vector passed in, so these compare which element was
    // chosen, not equal contents.
    EXPECT_EQ(find_topic_alias(aliases, "b1", "home/kitchen/temp"), &aliases[3]);
    // Three patterns match here: `home/#`, `home/+/temp` and `+/+/+`. The second wins with 11
    // characters against 6 and 5.
    EXPECT_EQ(find_topic_alias(aliases, "b1", "home/hall/temp"), &aliases[1]);
    EXPECT_EQ(find_topic_alias(aliases, "b1", "home/hall"), &aliases[0]);
    EXPECT_EQ(find_topic_alias(aliases, "b1", "x/y/z"), &aliases[4]);
    EXPECT_EQ(find_topic_alias(aliases, "b2", "home/kitchen/temp"), &aliases[2]);
    EXPECT_EQ(find_topic_alias(aliases, "b3", "home/kitchen/temp"), nullptr);

    const std::vector same_length{alias("a/+/c"), alias("a/b/+")};
    // Both patterns match and have five characters, so the earlier one wins.
    EXPECT_EQ(find_topic_alias(same_length, "b1", "a/b/c"), &same_length[0]);
}

MqttSubscription subscription(std::string filter, bool keep, int64_t limit) {
    return {.credential_id = "b1", .topic_filter = std::move(filter), .keep_history = keep, .history_limit = limit};
}

TEST(Topics, KeepHistoryByTheSubscriptionsAndTheAliasOfATopic) {
    const auto rule = [](std::vector<MqttSubscription> subscriptions, std::vector<MqttTopicAlias> aliases = {}) {
        return effective_history_policy(aliases, subscriptions, "b1", "home/a/temp");
    };
    EXPECT_EQ(rule({}), (HistoryRule{false, 0}));
    // One matching subscription that keeps history is enough, and the larger limit counts even
    // though it comes from the one that keeps none.
    EXPECT_EQ(rule({subscription("home/#", true, 100), subscription("home/+/temp", false, 2000)}),
              (HistoryRule{true, 2000}));
    // A limit of 0 beats 100 rather than losing to it, and a negative one below does the same and
    // comes out as 0.
    EXPECT_EQ(rule({subscription("home/#", false, 100), subscription("home/+/temp", false, 0)}),
              (HistoryRule{false, 0}));
    EXPECT_EQ(rule({subscription("home/+/temp", false, -1), subscription("home/#", true, 100)}),
              (HistoryRule{true, 0}));
    EXPECT_EQ(rule({subscription("other/#", true, 100)}), (HistoryRule{false, 0}));
    auto of_another_broker = subscription("home/#", true, 100);
    of_another_broker.credential_id = "b2";
    EXPECT_EQ(rule({of_another_broker}), (HistoryRule{false, 0}));

    auto quiet = alias("home/a/temp");
    // The alias overrides just what it sets: here the keeping, while the limit of 100 stays.
    // Below, its limit of 50 replaces 5000 and the keeping stays; an alias that sets neither
    // changes nothing.
    quiet.keep_history = false;
    EXPECT_EQ(rule({subscription("home/#", true, 100)}, {quiet}), (HistoryRule{false, 100}));
    auto short_memory = alias("home/+/temp");
    short_memory.history_limit = 50;
    EXPECT_EQ(rule({subscription("home/#", true, 5000)}, {short_memory}), (HistoryRule{true, 50}));
    EXPECT_EQ(rule({subscription("home/#", true, 5000)}, {alias("home/#")}), (HistoryRule{true, 5000}));
}

}  // namespace
}  // namespace tavik::test
