#pragma once

#include <optional>

#include "base/result.h"

namespace tavik {

/// The `errno` value of a failure that `os_error` made; nothing for any other.
std::optional<int> os_error_number(const AppError& error);

}  // namespace tavik
