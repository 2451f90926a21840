#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace tavik::platform {

struct LoginItemState {
    std::optional<std::string> command;  ///< Absent when there is no item.
    /// What the desktop's list of start-up programs says about the item, if it says anything.
    std::optional<bool> approved;
};

/// The entry that starts the program when the user logs on.
class LoginItem {
public:
    virtual ~LoginItem() = default;

    virtual Result<LoginItemState> read() = 0;
    /// Replaces the item with an approved one.
    virtual Status write(const std::string& program, const std::string& argument) = 0;
    /// Switches the item back on, and leaves its command as it is.
    virtual Status approve() = 0;
    virtual Status remove() = 0;
};

}  // namespace tavik::platform
