#include <gtest/gtest.h>

#include <iostream>

#include "base/process.h"
#include "base/text.h"
#include "support/places.h"

// TRY returns from inside an expression: in a braced initialiser or a lambda's captures, what was built before it is
// never destroyed (a descriptor, memory, leaked at each failure). `scripts/check-try` finds those places; the sources
// hold none, and the check finds each shape of them.
namespace tavik::test {
namespace {

struct Checked {
    int exit_code = -1;
    std::string out;
};

Checked check_try(const std::vector<std::string>& places) {
    std::vector<std::string> args{source_path("scripts/check-try").native()};
    for (const auto& place : places) args.push_back(source_path(place).native());
    const auto ran = run_process({.program = "/usr/bin/python3", .args = args}, {.timeout = 120s});
    if (!ran) throw std::runtime_error(ran.error().text);
    return {ran->status.shell_code(), ran->out};
}

TEST(TryPlacement, NoSourceReturnsFromInsideAnInitialiserOrALambdasCaptures) {
    const auto checked = check_try({"src"});
    std::cout << checked.out;
    EXPECT_EQ(checked.exit_code, 0) << checked.out;
}

TEST(TryPlacement, TheCheckFindsEachShapeThatLeavesSomethingHalfBuiltAndNoOther) {
    const auto checked = check_try({"tests/base/try_shapes.h"});
    std::vector<std::string> lines;
    for (const auto line : split(trim(checked.out), "\n")) lines.emplace_back(line.substr(line.find(':') + 1));
    EXPECT_EQ(checked.exit_code, 1);
    EXPECT_EQ(lines, (std::vector<std::string>{"6: TRY inside an initialiser", "10: TRY inside an initialiser",
                                               "15: TRY inside an initialiser", "20: TRY inside a lambda's captures",
                                               "25: TRY inside an initialiser", "34: TRY inside an initialiser",
                                               "35: TRY inside an initialiser"}));
}

}  // namespace
}  // namespace tavik::test
