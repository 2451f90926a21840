#pragma once

#include "base/files.h"

// A path that a caller names inside a working copy. It is checked after its links are resolved, since a link in the
// copy may point anywhere.
namespace tavik::workspaces {

/// A working copy's root with its links resolved, once for all the paths that one call names.
class InsideRoot {
public:
    static Result<InsideRoot> resolve(const fs::path& root);

    /// The resolved absolute path. Absolute paths are taken when they lie inside. Refuses options, `..`, `.git` and
    /// whatever resolves outside the copy or into its `.git`.
    Result<fs::path> target(std::string_view given) const;

    /// A target's path relative to the root, as git should be told it.
    std::string relative(const fs::path& target) const;

private:
    explicit InsideRoot(fs::path real) : real_(std::move(real)) {}

    fs::path real_;
};

}  // namespace tavik::workspaces
