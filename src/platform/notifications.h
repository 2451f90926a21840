#pragma once

#include <string>

#include "base/result.h"

namespace tavik::platform {

class Notifications {
public:
    virtual ~Notifications() = default;

    /// Both are plain text.
    virtual Status show(const std::string& title, const std::string& body) = 0;
};

}  // namespace tavik::platform
