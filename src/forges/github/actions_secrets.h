#pragma once

#include "forges/github/github.h"

// Actions secrets are sealed with the repository's own key, so that only its workflows can open them.
namespace tavik::forges::github {

struct PublicKey {
    std::string id;
    std::string key;
};

Result<PublicKey> fetch_public_key(Repo& repo);

/// Stores a value that `crypto::sealed_box_encrypt` sealed with the key. Any status is a response: 201 means it was
/// new.
Result<net::HttpResponse> store_sealed_secret(Repo& repo, const PublicKey& key, std::string_view name,
                                              std::string_view sealed);

}  // namespace tavik::forges::github
