/*
 * Assembles the browser from its parts and passes the application's events on to them. The
 * environments and the core come first; the other parts work on the core's registry, and several
 * also on its tabs, so they share one view of the open pages. Registering commands, starting,
 * locking and stopping are short sequences over these parts, and in starting and stopping the
 * order of the calls matters.
 */
#include "web_browser/web_browser.h"

namespace tavik::browser {

// Members are built in the order in which the class declares them, whatever the order written
// here. `environments_` has to be declared before `core_`, and `core_` before each part that takes
// its registry, tabs or history. `world` is a copy of its own, so `download_desktop` can be moved
// out of it, but no later part may use that member.
WebBrowser::WebBrowser(Surroundings world)
    : environments_(world.db, world.pages, world.proxy, world.pool, world.clock, world.app_data, &world.http,
                    world.services.exit_ip_info),
      core_(world.db, world.settings, world.pages, world.windows, world.proxy, environments_, world.app_lock,
            world.events, world.pool, world.clock, &world.http, std::move(world.download_desktop)),
      sleeping_(world.settings, world.clock, core_.registry(), core_.tabs(), core_),
      reading_(core_.registry(), core_.tabs(), core_.page_events(), world.pages, world.settings, world.pool,
               world.chat),
      suggestions_(core_.registry(), world.settings, world.proxy, world.app_lock, world.http, world.services),
      extensions_({.db = world.db,
                   .settings = world.settings,
                   .profiles = world.pages.extensions(),
                   .proxy = world.proxy,
                   .tabs = std::make_unique<extensions::BrowserExtensionTabs>(core_.registry(), core_.tabs(), core_,
                                                                              world.pages),
                   .http = world.http,
                   .pool = world.pool,
                   .clock = world.clock,
                   .app_data = world.app_data,
                   .stores = {.chrome_update = world.services.ext_chrome_update,
                              .chrome_detail = world.services.ext_chrome_detail,
                              .chrome_legacy = world.services.ext_chrome_legacy,
                              .edge_update = world.services.ext_edge_update,
                              .edge_detail = world.services.ext_edge_detail}}),
      data_({.db = world.db,
             .encryption = world.encryption,
             .credentials = world.rows,
             .folders = world.folders,
             .registry = core_.registry(),
             .tabs = core_.tabs(),
             .page_icon_changed = core_.page_events().page_icon_changed,
             .visits = core_.history(),
             .pages = world.pages,
             .events = world.events,
             .pool = world.pool,
             .clock = world.clock,
             .config_folder = world.config_folder,
             .temp_folder = {}}),
      passwords_({.registry = core_.registry(),
                  .tabs = core_.tabs(),
                  .popups = core_.popups(),
                  .encryption = world.encryption,
                  .rows = world.rows,
                  .credentials = world.credentials,
                  .audit = world.audit,
                  .db = world.db,
                  .settings = world.settings,
                  .pages = world.pages,
                  .windows = world.windows,
                  .environments = world.proxy.environments(),
                  .app_lock = world.app_lock,
                  .events = world.events,
                  .pool = world.pool,
                  .clock = world.clock}),
      app_lock_(world.app_lock) {}

void WebBrowser::register_commands(CommandTable& table) {
    core_.register_commands(table);
    register_reading_commands(table, reading_);
    suggestions_.register_commands(table);
    extensions::register_extension_commands(table, extensions_);
    // Browsing data takes the app lock as a separate argument, which is why the constructor keeps
    // it in `app_lock_`.
    browsing_data::register_browsing_data_commands(table, data_, app_lock_);
    register_password_commands(table, passwords_);
}

// The session is restored before the sleeping part is started on the scheduler, so that part
// begins with the restored tabs in place. The result of pruning the history is dropped on purpose:
// a failure there does not keep the browser from starting or the downloads from loading.
void WebBrowser::start(Scheduler& scheduler) {
    core_.session().restore();
    sleeping_.start(scheduler);
    (void)core_.history().prune_expired();
    core_.downloads().load();
}

// Hides the layout first and then clears what the password part has captured, so nothing captured
// before the lock is still held after it.
void WebBrowser::lock() {
    core_.layout().hide_for_lock();
    passwords_.clear_all_capture();
}

// The session is saved while its pages are still open, because the next step closes them all. A
// failed save is ignored, so that closing the pages and stopping the downloads still take place.
void WebBrowser::stop() {
    (void)core_.session().save();
    // Before any part goes: no page is left to start a download, ask for a window or take a key, and no transfer
    // is left to write or report.
    core_.close_every_page();
    core_.downloads().stop();
}

}  // namespace tavik::browser
