#pragma once

#include "base/staging_folders.h"

#include "crypto/secret.h"
#include "file_lock/locked_files.h"
#include "gate/local_paths.h"

// Encrypting one file or folder in place: it becomes one container beside it, named with ".tavik" added, and the
// plaintext goes only once that container is in place, flushed, and read back whole. A folder travels as a tar
// stream that never touches the disk.
namespace tavik::file_lock {

inline constexpr std::string_view cipher_suffix = ".tavik";

/// A fresh record of the new container, stored nowhere. The container is written in a private folder beside it that is
/// noted in `staging`, so that the start after a run that died removes what it wrote.
Result<LockedFile> encrypt_path_in_place(const Secret& key, const fs::path& path, const StagingRecords& staging = {});
/// The same for a file that was held open while the person was asked: refused unless its path still names it.
Result<LockedFile> encrypt_held_file_in_place(const Secret& key, const gate::HeldFile& held,
                                              const StagingRecords& staging = {});

/// Restores the record's file or folder beside its container, then removes the container. Returns the plaintext
/// bytes. The record's size, when it has one, must be what the container holds. The plaintext is written in a private
/// folder beside it that is noted in `staging`, so that the start after a run that died removes it.
Result<uint64_t> decrypt_locked_file(const Secret& key, const LockedFile& record, const StagingRecords& staging = {});

/// Decrypts a file container to a target that must not exist; a container cut short of `expected_size` fails.
Result<uint64_t> decrypt_to_temp(const Secret& key, const fs::path& container, const fs::path& target,
                                 std::optional<uint64_t> expected_size = std::nullopt,
                                 const StagingRecords& staging = {});
/// Unpacks a folder container as the folder `target`, which must not exist, whatever name the stream holds.
Result<uint64_t> decrypt_folder_stream_to_tar(const Secret& key, const fs::path& container, const fs::path& target,
                                              std::optional<uint64_t> expected_size = std::nullopt,
                                              const StagingRecords& staging = {});

/// The name that decrypting the container restores, when it ends in the suffix (case matters).
std::optional<std::string> restore_name_from_cipher_path(const fs::path& container);

}  // namespace tavik::file_lock
