/*
 * Parses the stored Maven profile and builds its Bearer header from base64 of "username:password":
 * "u" and "p" give "Bearer dTpw".
 */
#include "vault/maven_profile.h"

#include "base/encoding.h"

namespace tavik::vault {

Result<MavenProfile> parse_maven_profile(const Secret& value) {
    return parse_secret_record<MavenProfile>(value);
}

Secret portal_bearer_header(const MavenProfile& profile) {
    const Secret pair(profile.portal_username + ":" + profile.portal_password.expose());
    return Secret("Bearer " + base64_encode(pair.expose()));
}

}  // namespace tavik::vault
