#pragma once

#include "gate/test_gate.h"

namespace tavik::test {

/// Files that no agent may have encrypted in place or packed: the vault's own database, a keyring, an SSH key, and
/// that key again through a link from an ordinary folder.
inline std::vector<fs::path> protected_files(const TempHome& home) {
    const auto key = home.write(".ssh/id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
    const auto link = home.path() / "work/key.txt";
    must(create_private_folders(link.parent_path()));
    fs::create_symlink(key, link);
    return {home.folders().app_data() / "app.db", home.write(".local/share/keyrings/login.keyring", "ring"), key, link};
}

}  // namespace tavik::test
