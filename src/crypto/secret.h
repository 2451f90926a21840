#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/record.h"

namespace tavik {

/// Bytes that are wiped when they go away and can't be formatted by accident: every use says `expose()`.
class Secret {
public:
    Secret() = default;
    explicit Secret(std::string_view bytes) : bytes_(bytes) {}
    explicit Secret(const char* text) : bytes_(text) {}
    /// Takes the string over and wipes what it leaves behind.
    explicit Secret(std::string&& bytes);
    static Secret random(size_t size);

    Secret(const Secret&) = default;
    Secret(Secret&& other) noexcept : Secret(std::move(other.bytes_)) {}
    Secret& operator=(Secret other) noexcept;
    ~Secret();

    const std::string& expose() const { return bytes_; }
    size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }

    /// In constant time.
    bool operator==(const Secret& other) const;

private:
    std::string bytes_;
};

/// Overwrites the string's whole buffer and empties it.
void wipe(std::string& bytes) noexcept;
/// Wipes memory that stays in use, such as a buffer kept for the next request.
void wipe_bytes(std::span<char> bytes) noexcept;

/// The time taken tells nothing about where the two differ.
bool constant_time_equals(std::string_view a, std::string_view b);

namespace detail {
AppError without_quoted_value(AppError error);
}

/// Like parse_record, but an error never quotes the value that didn't fit.
template <class T>
Result<T> parse_secret_record(const Secret& text) {
    return parse_record<T>(text.expose()).map_error(detail::without_quoted_value);
}

/// A record field of this type is a JSON string.
template <>
struct Codec<Secret> {
    static ReadStatus read(const Json& value, Secret& target);
    static Json write(const Secret& secret);
};

}  // namespace tavik
