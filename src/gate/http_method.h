#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace tavik::gate {

/// GET and HEAD, in upper case.
bool is_read_only_method(std::string_view method);

struct EffectiveMethod {
    std::string name;  ///< In upper case.
    /// An override header names another method than the one that is sent. The server may follow either.
    bool ambiguous = false;
};

/// What an `http_request` call, or one item of its batch, may do on the server: where its method and its override
/// headers differ, the one that writes. An item is also sent the `shared_headers` of its call.
EffectiveMethod effective_http_method(const Json& request, const Json& shared_headers = {});

}  // namespace tavik::gate
