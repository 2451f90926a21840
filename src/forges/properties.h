#pragma once

#include "gate/schema.h"

// Schema properties that the tools of every forge use.
namespace tavik::forges {

inline Json text_property(std::string_view description) {
    return gate::property("string", description);
}

/// From 1 up; without a description unless one is given.
inline Json ordinal_property(std::string_view description = {}) {
    auto property = gate::typed("integer", {{"minimum", 1}});
    if (!description.empty()) property["description"] = description;
    return property;
}

inline Json page_property(std::string_view description = {}) {
    return ordinal_property(description);
}

/// A page of at most 100 entries.
inline Json per_page_property(std::string_view description = {}) {
    auto property = gate::typed("integer", {{"minimum", 1}, {"maximum", 100}});
    if (!description.empty()) property["description"] = description;
    return property;
}

inline Json choice_property(const std::vector<std::string_view>& choices, std::string_view description) {
    return gate::typed("string", {{"enum", choices}, {"description", description}});
}

}  // namespace tavik::forges
