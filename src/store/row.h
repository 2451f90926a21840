#pragma once

#include <variant>

#include "base/record.h"

struct sqlite3_stmt;

namespace tavik::store {

/// Marks a parameter as bytes rather than text.
struct Blob {
    std::string bytes;
};

/// A statement's parameter. Absent values are NULL, enums their names, and lists of texts their JSON.
struct Param {
    Param(std::nullopt_t) {}
    Param(std::string text) : value(std::move(text)) {}
    Param(std::string_view text) : value(std::string(text)) {}
    Param(const char* text) : value(std::string(text)) {}
    Param(Blob blob) : value(std::move(blob)) {}
    Param(double real) : value(real) {}
    Param(std::integral auto integer) : value(static_cast<int64_t>(integer)) {}
    Param(NamedEnum auto variant) : Param(enum_name(variant)) {}
    Param(const std::vector<std::string>& list) : value(dump_record(list)) {}
    template <class T>
    Param(const std::optional<T>& maybe) : Param(maybe ? Param(*maybe) : Param(std::nullopt)) {}

    std::variant<std::monostate, int64_t, double, std::string, Blob> value;
};

/// Written `Params{a, b}` or `{a, b}`; the first is ?1.
using Params = std::vector<Param>;

/// One result row, read from left to right. A column that doesn't fit its type fails the query.
class Row {
public:
    explicit Row(sqlite3_stmt* statement) : statement_(statement) {}

    /// Takes the next column as a text or blob, a number, a boolean, an enum's name, or the JSON text of a list or a
    /// `Json` (NULL gives an empty one); wrapped in `std::optional`, NULL gives nothing. A record takes one column for
    /// each of its fields.
    template <class T>
    T next() {
        T value{};
        read(value);
        return value;
    }

    const std::optional<std::string>& failure() const { return failure_; }

    // How a record's declaration visits a row.
    void begin(std::string_view, detail::KeyCase) {}
    template <class T>
    void field(T& target, std::string_view, detail::FieldRules) {
        read(target);
    }

private:
    bool skip_null();
    void refuse_last(std::string_view why);

    void read(std::string& target);
    /// The engine's own bytes, without a copy: they last until the next row is stepped to.
    void read(std::string_view& target);
    void read(int64_t& target);
    void read(double& target);

    template <class T>
    void read(T& target) {
        if constexpr (detail::is_optional<T>) {
            if (!skip_null()) read(target.emplace());
        } else if constexpr (std::integral<T>) {
            target = static_cast<T>(next<int64_t>());
        } else if constexpr (detail::Record<T>) {
            tavik_record_fields(&target, target, *this);
        } else if constexpr (NamedEnum<T>) {
            adopt(from_json<T>(next<std::string>()), target);
        } else if (!skip_null()) {
            adopt(parse_record<T>(next<std::string>()), target);
        }
    }

    template <class T>
    void adopt(Result<T> decoded, T& target) {
        if (!decoded) return refuse_last(decoded.error().text);
        target = std::move(*decoded);
    }

    sqlite3_stmt* statement_;
    int column_ = 0;
    std::optional<std::string> failure_;
};

}  // namespace tavik::store
