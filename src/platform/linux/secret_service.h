#pragma once

#include "platform/keyring.h"

namespace tavik::platform {

/// The desktop's Secret Service. A locked keyring prompts the person, so a call may wait for them.
class SecretServiceKeyring final : public Keyring {
public:
    Result<std::optional<Secret>> read(std::string_view entry) override;
    Status write(std::string_view entry, const Secret& text) override;
    Status remove(std::string_view entry) override;
};

}  // namespace tavik::platform
