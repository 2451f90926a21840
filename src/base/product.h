#pragma once

#include <string>
#include <string_view>

namespace tavik {

inline constexpr std::string_view product_name = "Tavik";
inline constexpr std::string_view product_identifier = "com.brontex.tavik";

/// The project's version in CMake, the one source of it.
std::string_view product_version();
/// The stdio bridge is released apart from the program: clients, and the audit of the program that it calls, know it
/// by this.
inline constexpr std::string_view bridge_version = "0.1.0";
/// Such as "x86_64".
std::string machine_architecture();

}  // namespace tavik
