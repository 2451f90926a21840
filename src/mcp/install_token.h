#pragma once

#include "platform/keyring.h"

// The one unrestricted token of this installation. It lives in the keyring, never in the database.
namespace tavik::mcp {

Result<Secret> load_or_create_bearer_token(platform::Keyring& keyring);

/// Stores a new token over the old. A running server keeps the one that it started with.
Result<Secret> reset_bearer_token(platform::Keyring& keyring);

}  // namespace tavik::mcp
