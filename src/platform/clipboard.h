#pragma once

#include "base/result.h"
#include "crypto/secret.h"

namespace tavik::platform {

class Clipboard {
public:
    virtual ~Clipboard() = default;

    /// Marked so that clipboard managers keep it out of their history.
    virtual Status write_secret(const Secret& text) = 0;
    /// Leaves alone whatever has been copied since.
    virtual Status clear_if_holding(const Secret& text) = 0;
    /// Whether each list of files that a program copies is read and reported (`SessionSignals::files_copied`).
    virtual void watch_files(bool on) = 0;
};

}  // namespace tavik::platform
