#pragma once

#include <functional>

#include "base/files.h"

namespace tavik::updater {

/// Puts a package in the place of the installed program. A package is a signed tar archive of the install tree (the
/// folder that holds bin/tavik). It is unpacked beside that tree, in a private folder, and the two are swapped by
/// renaming, so that the program is either the old one or the new one, whole.
class Installer {
public:
    /// `restart` is called once the new tree is in place.
    Installer(fs::path install_root, std::string public_key, std::function<void()> restart);

    /// Refuses, changing nothing, where the tree is not ours to replace.
    Status install(const fs::path& package, std::string_view signature) const;

private:
    Result<fs::path> replaceable_root() const;

    const fs::path install_root_;
    const std::string public_key_;
    const std::function<void()> restart_;
};

/// The install tree of `tavik` at `executable`: the folder above its bin/, with the program's desktop entry. None for
/// a program that runs from anywhere else, such as a build folder.
std::optional<fs::path> install_root_of(const fs::path& executable);

}  // namespace tavik::updater
