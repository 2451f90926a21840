#pragma once

#include <string>
#include <string_view>

namespace tavik {

inline constexpr std::string_view product_name = "Tavik";
inline constexpr std::string_view product_identifier = "com.brontex.tavik";

std::string_view product_version();
/// Such as "x86_64".
std::string machine_architecture();

}  // namespace tavik
