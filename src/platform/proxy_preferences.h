#pragma once

#include <optional>
#include <string>

namespace tavik::platform {

/// The proxy in the desktop's network settings.
class ProxyPreferences {
public:
    virtual ~ProxyPreferences() = default;

    /// Its URL, read anew on every call; nothing unless one is entered and switched on.
    virtual std::optional<std::string> configured_proxy() const = 0;
};

}  // namespace tavik::platform
