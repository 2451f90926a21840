#pragma once

#include <map>

#include "encrypted_files/container.h"
#include "folder_lock/volume/dir_index.h"
#include "support/places.h"
#include "support/results.h"

// Volumes written directly, for the tests of what reads them; plain paths with "/" map to their bytes.
namespace tavik::test {

inline Secret volume_test_key(char fill = 'v') {
    return Secret(std::string(32, fill));
}

inline std::string patterned(size_t size, int seed = 0) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed) % 253);
    return bytes;
}

inline void write_volume_folder(const Secret& key, const fs::path& cipher,
                                const std::map<std::string, std::string>& files) {
    folder_lock::DirIndex index;
    std::map<std::string, std::map<std::string, std::string>> below;
    for (const auto& [path, bytes] : files) {
        if (const auto slash = path.find('/'); slash != std::string::npos) {
            below[path.substr(0, slash)][path.substr(slash + 1)] = bytes;
            continue;
        }
        const auto id = folder_lock::new_blob_id();
        std::string blob;
        must(encrypted_files::write_cipher_bytes(key, encrypted_files::plain_payload, bytes, blob));
        must(create_private_folders(cipher));
        must(write_file_atomically(cipher / id, blob));
        index.e.push_back({path, id, folder_lock::DirEntryKind::File, bytes.size(), 1700000000, 1690000000, 0640});
    }
    for (const auto& [name, children] : below) {
        const auto id = folder_lock::new_blob_id();
        index.e.push_back({name, id, folder_lock::DirEntryKind::Dir, 0, 1700000000, 0, 0750});
        write_volume_folder(key, cipher / id, children);
    }
    must(folder_lock::save_dir_index(key, cipher, index));
}

inline folder_lock::DirEntry entry_named(const Secret& key, const fs::path& cipher, std::string_view name) {
    const auto* entry = must(folder_lock::load_dir_index(key, cipher))->find(name);
    if (entry == nullptr) throw std::runtime_error(fmt::format("no entry {}", name));
    return *entry;
}

}  // namespace tavik::test
