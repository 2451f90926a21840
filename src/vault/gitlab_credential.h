#pragma once

#include <optional>
#include <string>

#include "crypto/secret.h"

namespace tavik::vault {

struct GitlabCredential {
    Secret token;
    std::optional<std::string> base_url;
};

/// The value is an object with a token that may also name the instance. Anything else is a bare token.
GitlabCredential read_gitlab_credential(const Secret& value);

}  // namespace tavik::vault
