#pragma once

#include <string_view>

namespace tavik::maintenance {

/// Whether the password is well known, short, a plain pattern, or worth less than 40 bits.
bool is_weak_password(std::string_view password);

}  // namespace tavik::maintenance
