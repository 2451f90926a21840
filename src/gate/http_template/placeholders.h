#pragma once

#include <map>

#include "crypto/secret.h"
#include "vault/http_auth.h"

namespace tavik::gate {

/// What the {{placeholders}} of a template can stand for.
struct TemplateValues {
    Secret secret;
    /// Only a credential with several fields has these; they then take the place of `secret`.
    std::optional<vault::AuthFieldMap> fields;
    Json args;
    std::vector<std::string> allowed_env;
};

struct RenderedUrl {
    Secret url;
    std::string shown;  ///< With the mask for what came from the credential or the environment.
};

/// Arguments are percent-encoded, and refused where they would choose the site or leave their path segment.
Result<RenderedUrl> render_url(std::string_view text, const TemplateValues& values);
/// Refuses an argument that would start another header.
Result<Secret> render_header_value(std::string_view text, const TemplateValues& values);
Result<Secret> render_body(std::string_view text, const TemplateValues& values);

/// What a dotted path such as "items.0.id" leads to; null if nothing.
const Json* find_json_path(const Json& value, std::string_view path);

}  // namespace tavik::gate
