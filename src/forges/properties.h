#pragma once

#include "gate/schema.h"

// Schema properties that the tools of every forge use.
namespace tavik::forges {

inline Json text_property(std::string_view description) {
    return gate::property("string", description);
}

inline Json choice_property(const std::vector<std::string_view>& choices, std::string_view description) {
    return gate::typed("string", {{"enum", choices}, {"description", description}});
}

}  // namespace tavik::forges
