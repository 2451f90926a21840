/*
 * Checks glob_match on a table: the pattern must cover the whole name, ? takes one character
 * however many bytes it has, and brackets form no character class.
 */
#include "base/glob.h"

#include <gtest/gtest.h>

namespace tavik::test {
namespace {

TEST(Glob, MatchesWholeNamesInAnyCase) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"*.DMG", "App.dmg", true},  {"?.zip", "版.zip", true}, {"?.zip", "ab.zip", false}, {"app", "app.zip", false},
        {"a*b*c**", "a/bxbc", true}, {"a*bc", "abcbd", false},  {"[a]", "a", false},        {"*", "", true},
    };
    for (const auto& [pattern, name, matches] : cases) EXPECT_EQ(glob_match(pattern, name), matches) << pattern;
}

}  // namespace
}  // namespace tavik::test
