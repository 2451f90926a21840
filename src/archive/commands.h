#pragma once

#include "base/staging_folders.h"
#include "commands/command_table.h"
#include "commands/events.h"

namespace tavik::archive {

/// Extractions note their private folders in `staging`.
void register_archive_commands(CommandTable& table, const Events& events, const StagingRecords& staging);

}  // namespace tavik::archive
