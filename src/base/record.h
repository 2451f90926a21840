#pragma once

#include <array>
#include <bit>
#include <concepts>
#include <limits>
#include <map>
#include <span>

#include "base/json.h"
#include "base/record_macros.h"

// One declaration reads and writes a record's JSON, for commands, stored values and tool arguments alike:
//
//     struct Rule {
//         std::string pattern;               // required
//         std::optional<std::string> note;   // may be absent or null
//         bool enabled = true;               // absent keeps this value, because of `defaulted` below
//         Action action;
//     };
//     TAVIK_RECORD(Rule, pattern, (note, omit_empty), (enabled, defaulted), (action, key("type")))
//
//     enum class Action { Direct, Proxy };
//     TAVIK_ENUM(Action, "direct", "proxy")
//
// TAVIK_CAMEL_RECORD writes the keys in lower camel case. Other types join by specialising `Codec`.
namespace tavik {

/// A field that tells absent (no outer value) from null (no inner value).
template <class T>
using ThreeState = std::optional<std::optional<T>>;

/// A count that error texts call "usize", where uint64_t is "u64".
using usize = unsigned long long;

struct ReadError {
    /// Which part of the value a position in the text points at.
    enum class Anchor { Value, Key, End };

    std::string text;
    Anchor anchor = Anchor::Value;
    std::string text_in_source;  ///< Other wording, where reading from text has its own.
    std::vector<size_t> path;    ///< Child indexes that lead to the value, innermost first.
};
using ReadStatus = tl::expected<void, ReadError>;

/// "invalid type: <what the value is>, expected <expected>"
tl::unexpected<ReadError> wrong_type(const Json& value, std::string_view expected);

/// Has `static ReadStatus read(const Json&, T&)` and `static Json write(const T&)`.
template <class T>
struct Codec;

template <class T>
Json to_json(const T& value) {
    return Codec<T>::write(value);
}

template <class T>
std::string dump_record(const T& value) {
    return dump_json(to_json(value));
}

namespace detail {

using ErasedReader = ReadStatus (*)(const Json&, void*);

template <class T>
ReadStatus read_erased(const Json& value, void* target) {
    return Codec<T>::read(value, *static_cast<T*>(target));
}

Status read_tree(const Json& value, ErasedReader reader, void* target);
Status read_text(std::string_view text, ErasedReader reader, void* target);

}  // namespace detail

/// Failures are of the kind `Json`; their `text` is the bare description.
template <class T>
Result<T> from_json(const Json& value) {
    T target{};
    TRY(detail::read_tree(value, detail::read_erased<T>, &target));
    return Result<T>(tl::in_place, std::move(target));
}

/// Like from_json, from text: a repeated field is refused, and errors end in their line and column.
template <class T>
Result<T> parse_record(std::string_view text) {
    T target{};
    TRY(detail::read_text(text, detail::read_erased<T>, &target));
    return Result<T>(tl::in_place, std::move(target));
}

template <class E>
concept NamedEnum = requires {
    tavik_enum_names(E{});
};

/// The wire names, in declaration order.
template <NamedEnum E>
inline constexpr auto enum_names = tavik_enum_names(E{});

template <NamedEnum E>
constexpr std::string_view enum_name(E value) {
    return enum_names<E>[static_cast<size_t>(value)];
}

template <NamedEnum E>
constexpr std::optional<E> enum_from_name(std::string_view name) {
    for (size_t i = 0; i < enum_names<E>.size(); ++i) {
        if (enum_names<E>[i] == name) return static_cast<E>(i);
    }
    return std::nullopt;
}

namespace detail {

enum class KeyCase { Snake, Camel };

struct FieldRules {
    bool defaulted = false;
    bool omit_empty = false;
    std::string_view key;
    std::array<std::string_view, 2> aliases;
};

namespace field_rules {
[[maybe_unused]] inline constexpr FieldRules defaulted{.defaulted = true};
/// Left out of the written object when it is null, or an empty list.
[[maybe_unused]] inline constexpr FieldRules omit_empty{.omit_empty = true};
constexpr FieldRules key(std::string_view name) {
    return {.key = name};
}
/// Further keys under which the field is read.
constexpr FieldRules alias(std::string_view name, std::string_view another = {}) {
    return {.aliases = {name, another}};
}
}  // namespace field_rules

constexpr FieldRules merge_rules(std::initializer_list<FieldRules> list) {
    FieldRules merged;
    for (const auto& rules : list) {
        merged.defaulted |= rules.defaulted;
        merged.omit_empty |= rules.omit_empty;
        if (!rules.key.empty()) merged.key = rules.key;
        if (!rules.aliases[0].empty()) merged.aliases = rules.aliases;
    }
    return merged;
}

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

class FieldVisitor {
public:
    void begin(std::string_view record, KeyCase key_case) {
        record_ = record;
        key_case_ = key_case;
    }

protected:
    std::string key_of(std::string_view name, const FieldRules& rules) const;

    std::string_view record_;
    KeyCase key_case_ = KeyCase::Snake;
};

/// Only gathers the fields: the reading itself is not a template, which keeps hundreds of records cheap to compile.
class RecordReader : public FieldVisitor {
public:
    template <class T>
    void field(T& target, std::string_view name, FieldRules rules) {
        add(name, rules, is_optional<T>, read_erased<T>, &target);
    }

    ReadStatus read(const Json& value) const;

private:
    struct Field {
        std::string key;
        std::array<std::string_view, 2> aliases;
        bool defaulted;
        bool optional;
        ErasedReader read;
        void* target;
    };

    void add(std::string_view name, const FieldRules& rules, bool optional, ErasedReader reader, void* target);
    ReadStatus read_object(const Json& object) const;
    ReadStatus read_array(const Json& array) const;

    std::vector<Field> fields_;
};

class RecordWriter : public FieldVisitor {
public:
    template <class T>
    void field(const T& value, std::string_view name, FieldRules rules) {
        add(name, rules, Codec<T>::write(value));
    }

    Json object = Json::object();

private:
    void add(std::string_view name, const FieldRules& rules, Json value);
};

template <class T>
concept Record = requires(T& record, RecordReader& reader) {
    tavik_record_fields(&record, record, reader);
};

ReadStatus inside(size_t index, ReadStatus status);
ReadStatus check_integer(const Json& value, int64_t min, uint64_t max, std::string_view name);
tl::expected<size_t, ReadError> read_variant(const Json& value, std::span<const std::string_view> names);

template <std::integral T>
constexpr std::string_view integer_name() {
    if (std::same_as<T, usize>) return "usize";
    constexpr std::string_view names[2][4] = {{"u8", "u16", "u32", "u64"}, {"i8", "i16", "i32", "i64"}};
    return names[std::is_signed_v<T>][std::countr_zero(sizeof(T))];
}

}  // namespace detail

template <>
struct Codec<Json> {
    static ReadStatus read(const Json& value, Json& target);
    static Json write(const Json& value) { return value; }
};

template <>
struct Codec<std::string> {
    static ReadStatus read(const Json& value, std::string& target);
    static Json write(const std::string& value);
};

template <>
struct Codec<std::string_view> {
    static Json write(std::string_view value);
};

template <>
struct Codec<bool> {
    static ReadStatus read(const Json& value, bool& target);
    static Json write(bool value);
};

template <>
struct Codec<double> {
    static ReadStatus read(const Json& value, double& target);
    static Json write(double value);
};

template <std::integral T>
struct Codec<T> {
    static ReadStatus read(const Json& value, T& target) {
        using Limits = std::numeric_limits<T>;
        TRY(detail::check_integer(value, Limits::min(), Limits::max(), detail::integer_name<T>()));
        target = static_cast<T>(std::is_signed_v<T> ? *as_int(value) : *as_uint(value));
        return {};
    }
    static Json write(T value) { return value; }
};

template <NamedEnum E>
struct Codec<E> {
    static ReadStatus read(const Json& value, E& target) {
        target = static_cast<E>(TRY(detail::read_variant(value, enum_names<E>)));
        return {};
    }
    static Json write(E value) { return to_json(enum_name(value)); }
};

template <class T>
struct Codec<std::optional<T>> {
    static ReadStatus read(const Json& value, std::optional<T>& target) {
        target.reset();
        // A three-state field hands null on to its inner optional.
        if (value.is_null() && !detail::is_optional<T>) return {};
        return Codec<T>::read(value, target.emplace());
    }
    static Json write(const std::optional<T>& value) { return value ? Codec<T>::write(*value) : Json(); }
};

template <class T>
struct Codec<std::vector<T>> {
    static ReadStatus read(const Json& value, std::vector<T>& target) {
        if (!value.is_array()) return wrong_type(value, "a sequence");
        target.clear();
        for (const auto& element : elements(value)) {
            T item{};
            TRY(detail::inside(target.size(), Codec<T>::read(element, item)));
            target.push_back(std::move(item));
        }
        return {};
    }
    static Json write(const std::vector<T>& items) {
        auto array = Json::array();
        for (const auto& item : items) array.push_back(Codec<T>::write(item));
        return array;
    }
};

template <class T>
struct Codec<std::map<std::string, T>> {
    static ReadStatus read(const Json& value, std::map<std::string, T>& target) {
        if (!value.is_object()) return wrong_type(value, "a map");
        target.clear();
        size_t index = 0;
        for (const auto& [key, content] : value.get_ref<const Json::object_t&>()) {
            TRY(detail::inside(index++, Codec<T>::read(content, target[key])));
        }
        return {};
    }
    static Json write(const std::map<std::string, T>& entries) {
        Json::object_t object;
        object.reserve(entries.size());
        for (const auto& [key, content] : entries) object.emplace_back(key, Codec<T>::write(content));
        return object;
    }
};

template <detail::Record T>
struct Codec<T> {
    static ReadStatus read(const Json& value, T& target) {
        detail::RecordReader reader;
        tavik_record_fields(&target, target, reader);
        return reader.read(value);
    }
    static Json write(const T& record) {
        detail::RecordWriter writer;
        tavik_record_fields(&record, record, writer);
        return std::move(writer.object);
    }
};

}  // namespace tavik
