#pragma once

#include <map>

#include "crypto/secret.h"

namespace tavik::vault {

struct AuthField {
    std::string name;
    Secret value;
};
TAVIK_RECORD(AuthField, name, value)

enum class InjectPlace { Header, Query, Basic, Bearer };
TAVIK_ENUM(InjectPlace, "header", "query", "basic", "bearer")

/// Where a request carries the fields. All but `name` are templates in which "{{field}}" stands for a field's value.
struct InjectRule {
    InjectPlace in = InjectPlace::Header;
    std::string name;      ///< Header, Query
    std::string value;     ///< Header, Query, Bearer
    std::string username;  ///< Basic
    std::string password;  ///< Basic
};

/// The value of an `http_auth` credential.
struct HttpAuthProfile {
    std::vector<AuthField> fields;
    std::vector<InjectRule> inject;
};
TAVIK_RECORD(HttpAuthProfile, fields, inject)

using AuthFieldMap = std::map<std::string, Secret, std::less<>>;

/// Reads and checks a value; every failure is `InvalidInput`.
Result<HttpAuthProfile> parse_http_auth_profile(const Secret& value);

AuthFieldMap auth_field_map(const std::vector<AuthField>& fields);
/// The names in ascending order, joined by "、".
std::string http_auth_field_names(const AuthFieldMap& fields);
Result<Secret> render_auth_template(std::string_view text, const AuthFieldMap& fields);

/// What a profile's rules add to a request.
struct AuthInjection {
    using Pairs = std::vector<std::pair<std::string, Secret>>;

    Pairs headers;
    Pairs query;
};

Result<AuthInjection> render_auth_injection(const HttpAuthProfile& profile);
/// Names the places that the rules fill, and no value.
std::string describe_auth_injection(const std::vector<InjectRule>& rules);

}  // namespace tavik::vault

template <>
struct tavik::Codec<tavik::vault::InjectRule> {
    static ReadStatus read(const Json& value, vault::InjectRule& rule);
};
