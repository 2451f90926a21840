#pragma once

#include "base/json.h"

namespace tavik::forges {

/// A text member of an answer, which never fails a call by being missing.
inline std::string text_at(const Json& object, std::string_view key, std::string_view fallback = "?") {
    return string_at(object, key).value_or(std::string(fallback));
}

}  // namespace tavik::forges
