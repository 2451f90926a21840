#pragma once

#include <string>
#include <vector>

#include "base/files.h"
#include "base/signals.h"

namespace tavik::platform {

/// One start of the program.
struct Launch {
    std::vector<std::string> arguments;  ///< The program's name first.
    fs::path working_folder;
};

/// What happens in the user's desktop session.
struct SessionSignals {
    Signal<> locked;
    /// The program was started again, and that process has ended in favour of this one.
    Signal<const Launch&> launched_again;
};

}  // namespace tavik::platform
