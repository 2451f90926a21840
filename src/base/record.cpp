#include "base/record.h"

#include <algorithm>

#include "base/json_parser.h"
#include "base/text.h"

namespace tavik {
namespace {

using Anchor = ReadError::Anchor;

tl::unexpected<ReadError> refuse(ReadError error) {
    return tl::unexpected(std::move(error));
}

std::string describe(const Json& value) {
    if (value.is_null()) return "null";
    if (value.is_boolean()) return fmt::format("boolean `{}`", dump_json(value));
    if (value.is_number_integer()) return fmt::format("integer `{}`", dump_json(value));
    if (value.is_number()) return fmt::format("floating point `{}`", dump_json(value));
    if (value.is_string()) return "string " + debug_quoted(*as_string(value));
    return value.is_array() ? "sequence" : "map";
}

std::string refused_value(const Json& value, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe(value), expected);
}

tl::expected<size_t, ReadError> find_variant(std::string_view name, std::span<const std::string_view> names) {
    if (const auto found = std::ranges::find(names, name); found != names.end()) return found - names.begin();
    const auto listed = join(names, names.size() == 2 ? "` or `" : "`, `");
    return refuse(
        {fmt::format("unknown variant `{}`, expected {}`{}`", name, names.size() > 2 ? "one of " : "", listed)});
}

size_t offset_of(const ReadError& error, std::string_view text, const detail::JsonSpan& root) {
    const auto* span = &root;
    for (auto index = error.path.rbegin(); index != error.path.rend(); ++index) span = &span->children[*index];
    if (error.anchor == Anchor::Key) return span->key_end;
    const bool is_container = contains("[{", text[span->begin]);
    return error.anchor == Anchor::Value && is_container ? span->begin : span->end;
}

}  // namespace

tl::unexpected<ReadError> wrong_type(const Json& value, std::string_view expected) {
    return refuse({fmt::format("invalid type: {}, expected {}", describe(value), expected)});
}

ReadStatus Codec<Json>::read(const Json& value, Json& target) {
    // The tree of parse_record keeps repeated keys, and two readers of one value must never see different members.
    target = value.is_structured() ? ok(parse_json(dump_json(value))).value_or(value) : value;
    return {};
}

ReadStatus Codec<std::string>::read(const Json& value, std::string& target) {
    if (!value.is_string()) return wrong_type(value, "a string");
    value.get_to(target);
    return {};
}

Json Codec<std::string>::write(const std::string& value) {
    return value;
}

Json Codec<std::string_view>::write(std::string_view value) {
    return value;
}

ReadStatus Codec<bool>::read(const Json& value, bool& target) {
    if (!value.is_boolean()) return wrong_type(value, "a boolean");
    value.get_to(target);
    return {};
}

Json Codec<bool>::write(bool value) {
    return value;
}

ReadStatus Codec<double>::read(const Json& value, double& target) {
    if (!value.is_number()) return wrong_type(value, "f64");
    value.get_to(target);
    return {};
}

Json Codec<double>::write(double value) {
    return value;
}

namespace detail {

Status read_tree(const Json& value, ErasedReader reader, void* target) {
    TRY_OR(reader(value, target), json_error("{}", error.text));
    return {};
}

Status read_text(std::string_view text, ErasedReader reader, void* target) {
    const auto status = reader(TRY(parse_json(text, RepeatedKeys::Keep)), target);
    if (status) return {};

    // Positions are worked out only now, so that reading good text pays nothing for them.
    const auto& error = status.error();
    JsonSpan root;
    TRY(parse_json(text, RepeatedKeys::Keep, &root));
    const auto& what = error.text_in_source.empty() ? error.text : error.text_in_source;
    return json_error_at(what, text, offset_of(error, text, root));
}

ReadStatus inside(size_t index, ReadStatus status) {
    if (!status) status.error().path.push_back(index);
    return status;
}

ReadStatus check_integer(const Json& value, int64_t min, uint64_t max, std::string_view name) {
    if (!value.is_number_integer()) return wrong_type(value, name);
    const auto positive = as_uint(value);
    if (positive ? *positive > max : *as_int(value) < min) return refuse({refused_value(value, name)});
    return {};
}

tl::expected<size_t, ReadError> read_variant(const Json& value, std::span<const std::string_view> names) {
    if (const auto name = as_string(value)) return find_variant(*name, names);
    if (!value.is_object()) {
        auto failure = wrong_type(value, "string or map");
        failure.value().text_in_source = "expected value";
        return failure;
    }
    if (value.size() != 1) return refuse({refused_value(value, "map with a single key")});
    const auto index = TRY(find_variant(value.begin().key(), names));
    if (!value.front().is_null()) TRY(inside(0, wrong_type(value.front(), "unit")));
    return index;
}

std::string FieldVisitor::key_of(std::string_view name, const FieldRules& rules) const {
    if (!rules.key.empty()) return std::string(rules.key);
    if (key_case_ == KeyCase::Snake) return std::string(name);
    std::string key;
    for (const auto word : split(name, "_")) {
        key += key.empty() ? std::string(word) : ascii_upper(word.substr(0, 1)).append(word.substr(1));
    }
    return key;
}

void RecordReader::add(std::string_view name, const FieldRules& rules, bool optional, ErasedReader reader,
                       void* target) {
    fields_.push_back({key_of(name, rules), rules.aliases, rules.defaulted, optional, reader, target});
}

ReadStatus RecordReader::read(const Json& value) const {
    if (value.is_object()) return read_object(value);
    if (value.is_array()) return read_array(value);
    return wrong_type(value, fmt::format("struct {}", record_));
}

ReadStatus RecordReader::read_object(const Json& object) const {
    std::vector<bool> seen(fields_.size());
    const auto& entries = object.get_ref<const Json::object_t&>();
    for (size_t index = 0; index < entries.size(); ++index) {
        const auto& [key, value] = entries.data()[index];
        const auto field = std::ranges::find_if(fields_, [&name = key](const Field& candidate) {
            return candidate.key == name || (!name.empty() && is_one_of(name, candidate.aliases));
        });
        if (field == fields_.end()) continue;
        auto was_seen = seen[field - fields_.begin()];
        if (was_seen) return inside(index, refuse({fmt::format("duplicate field `{}`", field->key), Anchor::Key}));
        was_seen = true;
        TRY(inside(index, field->read(value, field->target)));
    }
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (seen[i] || fields_[i].optional || fields_[i].defaulted) continue;
        return refuse({fmt::format("missing field `{}`", fields_[i].key), Anchor::End});
    }
    return {};
}

ReadStatus RecordReader::read_array(const Json& array) const {
    const auto& items = elements(array);
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (i < items.size()) {
            TRY(inside(i, fields_[i].read(items[i], fields_[i].target)));
        } else if (!fields_[i].defaulted) {
            return refuse({fmt::format("invalid length {}, expected struct {} with {} element{}", items.size(), record_,
                                       fields_.size(), fields_.size() == 1 ? "" : "s"),
                           Anchor::End});
        }
    }
    if (items.size() <= fields_.size()) return {};
    return inside(fields_.size(),
                  refuse({fmt::format("invalid length {}, expected fewer elements in array", items.size()),
                          Anchor::Value, "trailing characters"}));
}

void RecordWriter::add(std::string_view name, const FieldRules& rules, Json value) {
    if (rules.omit_empty && (value.is_null() || (value.is_array() && value.empty()))) return;
    object[key_of(name, rules)] = std::move(value);
}

}  // namespace detail
}  // namespace tavik
