#pragma once

#include <gmock/gmock.h>

#include <source_location>
#include <stdexcept>

#include "base/json.h"
#include "base/result.h"

namespace tavik {

inline void PrintTo(const AppError& error, std::ostream* out) {
    *out << error.code() << ": " << error.message();
}

namespace test {

/// The value; a failure ends the test with its message.
template <class T, class Error>
T must(tl::expected<T, Error> result, std::source_location at = std::source_location::current()) {
    if (!result)
        throw std::runtime_error(fmt::format("{}:{}: {}", at.file_name(), at.line(), AppError(result.error())));
    return detail::unwrap(std::move(result));
}

/// The message of a failure, prefix included, or "(succeeded)".
template <class T>
std::string failure_of(const Result<T>& result) {
    return result ? "(succeeded)" : result.error().message();
}

inline Json json(std::string_view text, std::source_location at = std::source_location::current()) {
    return must(parse_json(text), at);
}

}  // namespace test
}  // namespace tavik

// GoogleTest would print a value as a container of itself.
NLOHMANN_JSON_NAMESPACE_BEGIN
inline void PrintTo(const ordered_json& value, std::ostream* out) {
    *out << tavik::dump_json(value);
}
NLOHMANN_JSON_NAMESPACE_END
