#pragma once

#include "commands/command_table.h"
#include "commands/events.h"
#include "folder_lock/folder_service.h"

namespace tavik::folder_lock {

inline constexpr std::string_view progress_event = "folder-lock://progress";
inline constexpr std::string_view state_event = "folder-lock://state";
inline constexpr std::string_view refresh_event = "folder-lock://refresh";

struct StatePayload {
    std::string id;
    LockedFolderState state = LockedFolderState::Pending;
};
TAVIK_RECORD(StatePayload, id, state)

/// The commands of the folder page that archive mode serves.
void register_folder_lock_commands(CommandTable& table, FolderLockService& service, store::Settings& settings,
                                   const Events& events);

}  // namespace tavik::folder_lock
