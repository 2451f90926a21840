#pragma once

#include <string>

#include "base/files.h"

namespace tavik::platform {

/// Hands things to the user's own programs, never through a shell.
class Opener {
public:
    virtual ~Opener() = default;

    /// The caller decides which schemes it allows.
    virtual Status open_url(const std::string& url) = 0;
    /// Opens a file or folder with its default program.
    virtual Status open_path(const fs::path& path) = 0;
    /// Shows the item in the file manager.
    virtual Status reveal(const fs::path& path) = 0;

    // What a file would do when opened.
    /// Whether the desktop would run the file rather than show it, by what it reads in its name and its first bytes.
    /// False where the desktop can't tell.
    virtual bool would_run(const fs::path& path) {
        (void)path;
        return false;
    }
};

}  // namespace tavik::platform
