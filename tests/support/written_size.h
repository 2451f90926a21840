#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tavik::test {

/// The bytes of a size as the program writes it, such as "3.9 GB", where it follows `after` in `text`, and how far the
/// figure may be from them: half its last digit.
struct WrittenSize {
    uint64_t bytes = 0;
    uint64_t rounding = 0;
};
inline WrittenSize size_after(std::string_view text, std::string_view after) {
    const auto at = text.find(after);
    EXPECT_NE(at, std::string_view::npos) << text;
    if (at == std::string_view::npos) return {};
    const std::string rest(text.substr(at + after.size()));
    char* end = nullptr;
    const double number = std::strtod(rest.c_str(), &end);
    const std::string_view unit = std::string_view(end).substr(1);
    const double scale = unit.starts_with("GB")   ? 1 << 30
                         : unit.starts_with("MB") ? 1 << 20
                         : unit.starts_with("KB") ? 1 << 10
                                                  : 1;
    return {static_cast<uint64_t>(number * scale), scale > 1 ? static_cast<uint64_t>(scale / 20) : 0};
}

}  // namespace tavik::test
