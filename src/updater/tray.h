#pragma once

#include "base/signals.h"
#include "desktop/tray_menu.h"
#include "updater/updater.h"

namespace tavik::updater {

/// The tray's update item follows the state. Chosen, it asks the pages to install a ready package, or starts or
/// resumes the download.
[[nodiscard]] std::vector<Connection> connect_tray(desktop::TrayMenu& tray, Updater& updater, const Events& events,
                                                   TaskPool& pool);

}  // namespace tavik::updater
