#pragma once

#include "base/result.h"
#include "browser/passwords/records.h"
#include "vault/credential_rows.h"
#include "vault/encryption_service.h"
#include "vault/generic_password.h"

// When a stored login belongs to a page: both are of one registrable site.
namespace tavik::browser {

bool credential_matches_page(const vault::GenericPwValue& value, std::string_view page);
/// The page's site, or the refusal that keeps a login away from a look-alike page.
Result<std::string> check_fill_site(const vault::GenericPwValue& value, std::string_view page);

/// The logins of the page's site, most recently changed first. Each call opens every stored login: nothing is kept,
/// so a change or a lock is seen at once.
Result<std::vector<MatchedCredential>> credentials_for_page(const vault::CredentialRows& rows,
                                                            const vault::EncryptionService& encryption,
                                                            std::string_view page);

/// The current page must still be the one the user confirmed: http or https, and the same address once parsed.
Status check_fill_target(std::string_view current, std::string_view confirmed);

}  // namespace tavik::browser
