#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"

namespace tavik::gate {

/// Nothing can run a `Script`: such a record is only stored.
enum class CapabilityKind { Builtin, HttpTemplate, Script };
TAVIK_ENUM(CapabilityKind, "builtin", "http_template", "script")

/// What an agent can call: a built-in tool, or something that the user defined.
struct Capability {
    std::string id;
    std::string name;
    CapabilityKind kind = CapabilityKind::Builtin;
    std::string description;
    std::string input_schema;  ///< JSON text, as it was stored.
    std::optional<Json> config;
    std::vector<std::string> secret_refs;
    bool enabled = true;
    bool is_builtin = false;
    bool require_confirm = false;
    /// The user set `enabled` by hand, so the switching by credential kinds leaves it alone.
    bool user_pinned = false;
    int64_t created_at = 0;
    int64_t updated_at = 0;
};
TAVIK_RECORD(Capability, id, name, kind, description, input_schema, config, secret_refs, enabled, is_builtin,
             require_confirm, user_pinned, created_at, updated_at)

struct CreateCapabilityInput {
    std::string name;
    CapabilityKind kind = CapabilityKind::HttpTemplate;
    std::string description;
    std::string input_schema;
    std::optional<Json> config;
    std::vector<std::string> secret_refs;
    std::optional<bool> enabled;
    std::optional<bool> require_confirm;
};
TAVIK_RECORD(CreateCapabilityInput, name, kind, description, input_schema, config, secret_refs, enabled,
             require_confirm)

}  // namespace tavik::gate
