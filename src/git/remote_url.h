#pragma once

#include "vault/credential_kind.h"

namespace tavik::git {

/// With its port, and without user information.
std::string_view https_authority_of(std::string_view url);
/// Takes any text, and so also finds the host of "git@host:path".
std::string https_host_of(std::string_view url);
/// "https://host:port/".
std::string https_origin_of(std::string_view url);
/// The first segment of an HTTPS URL's path, if a repository's name follows it.
std::optional<std::string> repository_owner_of(std::string_view url);

/// The kind of token that the public forge at this lower-case host takes.
std::optional<vault::CredentialKind> forge_of_host(std::string_view host);
/// The hosts that `forge_of_host` knows, for a message.
std::string known_forge_hosts();
/// Whether the forge refuses a token under any name but its owner's.
bool needs_real_login(std::string_view host);

}  // namespace tavik::git
