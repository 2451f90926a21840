#pragma once

#include "platform/keyring.h"
#include "store/database.h"

namespace tavik::store {

inline fs::path database_file(const fs::path& data_folder) {
    return data_folder / "app.db";
}

/// Opens the database in that folder with its key from the keyring, making both on a first start, and migrates it.
Result<std::unique_ptr<Database>> open_database(const fs::path& data_folder, platform::Keyring& keyring);

}  // namespace tavik::store
