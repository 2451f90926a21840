#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavik::forges::github {

/// A search wins over a tail; with neither, the lines around the errors are shown.
struct LogView {
    std::optional<std::string> grep;
    std::optional<uint64_t> context;
    std::optional<uint64_t> tail;
};

/// A heading, then at most 400 numbered lines without their time stamps and colours.
std::string excerpt_of_log(std::string_view log, const LogView& view);

}  // namespace tavik::forges::github
