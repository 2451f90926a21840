#pragma once

#include <optional>
#include <string_view>

#include "crypto/secret.h"

namespace tavik::platform {

/// The service under which all of Tavik's entries are kept.
inline constexpr std::string_view keyring_service = "tavik-vault";

/// The desktop's store of secrets. Failures are `KeyringUnavailable` with the store's own text; a store that is
/// locked or missing is such a failure, never "no such entry". May be used from any thread.
class Keyring {
public:
    virtual ~Keyring() = default;

    virtual Result<std::optional<Secret>> read(std::string_view entry) = 0;
    /// Creates the entry or replaces its text.
    virtual Status write(std::string_view entry, const Secret& text) = 0;
    /// Succeeds when there is no such entry.
    virtual Status remove(std::string_view entry) = 0;
};

}  // namespace tavik::platform
