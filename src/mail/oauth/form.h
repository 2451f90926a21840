#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

// application/x-www-form-urlencoded, as the token endpoint takes it and the sign-in's redirect brings it back.
namespace tavik::mail {

using FormFields = std::vector<std::pair<std::string, std::string>>;

/// A space becomes "+", every byte but letters, digits and "-._~" an escape.
std::string form_encode(const FormFields& fields);
/// In order, a name may repeat; "+" is a space, and a malformed escape stays as it is.
FormFields form_decode(std::string_view query);

/// The URL-safe alphabet, with or without padding.
Result<std::string> base64url_decode(std::string_view text);

}  // namespace tavik::mail
