#pragma once

#include <span>

#include "gate/arguments.h"
#include "gate/summary/action_summary.h"

namespace tavik::gate {

/// The call that a catalogue entry describes. An argument that is missing shows as "?" unless a fallback is named.
struct SummarizedCall {
    std::string_view name;
    const Json& args;

    std::optional<std::string> given(std::string_view key) const { return json_arg_str(args, key); }
    std::string text(std::string_view key, std::string_view fallback = "?") const {
        return json_arg_str_or(args, key, fallback);
    }
    std::string first_of(std::initializer_list<std::string_view> keys) const {
        return json_arg_str(args, keys).value_or("?");
    }
    bool flag(std::string_view key, bool fallback = false) const { return json_arg_flag(args, key, fallback); }
    const std::vector<Json>& list(std::string_view key) const { return elements(member(args, key)); }
    /// The value as JSON text, whatever its type.
    std::string json_text(std::string_view key, std::string_view fallback) const {
        return has_member(args, key) ? dump_json(member(args, key)) : std::string(fallback);
    }
};

struct CatalogueEntry {
    std::string_view tool;
    ActionSummary (*summarize)(const SummarizedCall& call);
};

using Catalogue = std::span<const CatalogueEntry>;

Catalogue working_copy_summaries();
Catalogue forge_summaries();
Catalogue publishing_summaries();
Catalogue storage_summaries();
Catalogue credential_summaries();
Catalogue outbound_summaries();
Catalogue sharing_summaries();

}  // namespace tavik::gate
