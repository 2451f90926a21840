#pragma once

#include "base/result.h"
#include "vault/generic_password.h"

// When a stored login belongs to a page: both are of one registrable site.
namespace tavik::browser {

bool credential_matches_page(const vault::GenericPwValue& value, std::string_view page);
/// The page's site, or the refusal that keeps a login away from a look-alike page.
Result<std::string> check_fill_site(const vault::GenericPwValue& value, std::string_view page);

/// The current page must still be the one the user confirmed: http or https, and the same address once parsed.
Status check_fill_target(std::string_view current, std::string_view confirmed);

}  // namespace tavik::browser
