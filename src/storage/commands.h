#pragma once

#include "commands/command_table.h"
#include "storage/bucket.h"
#include "vault/user_access.h"

namespace tavik::storage {

/// The storage browser's commands. They act for the user, so they don't pass the gate.
void register_storage_commands(CommandTable& table, const vault::UserAccess& access, const Transport& transport);

}  // namespace tavik::storage
