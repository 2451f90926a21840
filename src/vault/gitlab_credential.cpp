#include "vault/gitlab_credential.h"

#include "base/json.h"
#include "base/text.h"

namespace tavik::vault {

GitlabCredential read_gitlab_credential(const Secret& value) {
    const auto object = parse_json(value.expose()).value_or(Json());
    Secret token(string_at(object, "token").value_or(""));
    if (token.empty()) return {value};
    return {std::move(token), non_blank(string_at(object, "base_url"))};
}

}  // namespace tavik::vault
