#pragma once

#include "commands/command_table.h"
#include "commands/events.h"
#include "desktop/exit_request.h"
#include "desktop/interface_settings.h"
#include "platform/desktop_services.h"

// The commands through which a page reaches the desktop. window_access.cpp says which window may call which.
namespace tavik::desktop {

/// Each acts on the calling window.
void register_window_commands(CommandTable& table, platform::Windows& windows);
void register_dialog_commands(CommandTable& table, platform::Dialogs& dialogs);
void register_opener_commands(CommandTable& table, platform::Opener& opener);
void register_notification_commands(CommandTable& table, platform::Notifications& notifications);
void register_store_commands(CommandTable& table, InterfaceSettings& settings, const Events& events);
void register_process_commands(CommandTable& table, ExitRequest& exit);

}  // namespace tavik::desktop
