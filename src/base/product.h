#pragma once

#include <string_view>

namespace tavik {

inline constexpr std::string_view product_name = "Tavik";
inline constexpr std::string_view product_identifier = "com.brontex.tavik";

std::string_view product_version();

}  // namespace tavik
