#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>

#include "base/text.h"

namespace tavik::gate {

/// How a call's summary writes an optional argument: None, Some(5) or Some("text").
template <class T>
std::string option_text(const std::optional<T>& value) {
    if (!value) return "None";
    if constexpr (std::is_same_v<T, std::string>) {
        return fmt::format("Some({})", debug_quoted(*value));
    } else {
        return fmt::format("Some({})", *value);
    }
}

}  // namespace tavik::gate
