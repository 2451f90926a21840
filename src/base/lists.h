#pragma once

#include <optional>
#include <vector>

namespace tavik {

/// For lists where an empty one means the same as none.
template <class T>
std::optional<std::vector<T>> unless_empty(std::optional<std::vector<T>> list) {
    if (list && list->empty()) return std::nullopt;
    return list;
}

}  // namespace tavik
