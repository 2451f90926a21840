#pragma once

#include "base/result.h"
#include "browser/passwords/records.h"
#include "vault/credential_rows.h"
#include "vault/encryption_service.h"
#include "vault/generic_password.h"

// When a stored login belongs to a page: both are of one registrable site.
namespace tavik::browser {

/// Turns away, before any address is parsed, the texts that can't hold an address of the site.
class SiteSieve {
public:
    explicit SiteSieve(std::string site);
    const std::string& site() const { return site_; }
    /// False only when no address written in the text, nor in a JSON value that is the text, can be of the site.
    bool may_hold(std::string_view text) const;

private:
    /// How a label in the international form begins.
    static constexpr std::string_view encoded_mark = "xn--";

    std::string site_;
    bool literal_;
};

/// Whether one of the value's addresses is of the sieve's site.
bool value_of_site(const vault::GenericPwValue& value, const SiteSieve& sieve);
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
