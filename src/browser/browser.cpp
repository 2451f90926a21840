/*
 * Wires the browser's parts together and answers the few questions that one part asks of another
 * through the core. A download's start comes back here to learn its tab, window and privacy, and
 * the environments' tabs have site permissions forgotten through here. Commands are registered
 * last, against parts that already exist.
 */
#include "browser/browser.h"

#include "browser/identity.h"
#include "browser/page_features/browser_page_tabs.h"
#include "browser/windows.h"

namespace tavik::browser {

// Members are built in the order of the header's declarations, whatever the order of this list, so
// a new part must be declared after those it is given: `page_features_` takes `popups_` by
// reference, for example. The callbacks given to `downloads_` reach `popups_`, `registry_` and
// `environments_` through `this`, so those must outlive it.
Browser::Browser(store::Database& db, store::Settings& settings, platform::TabPages& pages, platform::Windows& windows,
                 browser_proxy::BrowserProxyService& proxy, Environments& environments,
                 const desktop::LockFlag& app_lock, const Events& events, TaskPool& pool, const Clock& clock,
                 const net::HttpClient* http, DownloadDesktop download_desktop)
    : db_(db),
      settings_(settings),
      pages_(pages),
      desktop_windows_(windows),
      proxy_(proxy),
      app_lock_(app_lock),
      events_(events),
      pool_(pool),
      clock_(clock),
      environments_(environments),
      page_maker_(registry_, tabs_, pages, windows, environments_, *this),
      history_(db, settings, registry_, pool, clock),
      session_(settings, registry_, proxy.environments(), pool, [this] { return windows_.next_label(); }),
      focus_(registry_, pages, windows, events, pool, static_cast<PagesLayout&>(*this)),
      layout_(registry_, pages, windows, events, session_, focus_, *this),
      page_events_(registry_, pages, proxy.local_proxies(), pool, history_, environments_, layout_, *this),
      windows_(windows, pages, registry_, session_, *this, focus_, pool, events),
      popups_(registry_, tabs_, static_cast<PopupTabs&>(*this), static_cast<PopupPermission&>(*this), pages, windows,
              app_lock, pool, clock),
      page_features_(pages, db, settings, events, clock, app_lock,
                     std::make_unique<BrowserPageTabs>(registry_, tabs_, popups_, pages)),
      env_tabs_(registry_, environments_, proxy, pages, windows_, session_, history_, *this, *this, pool, clock),
      downloads_({.db = db,
                  .settings = settings,
                  .events = events,
                  .pool = pool,
                  .clock = clock,
                  .engine = pages.downloads(),
                  .http = http,
                  .desktop = std::move(download_desktop),
                  .origin_of = [this](const platform::DownloadStart& start) { return download_origin(start); },
                  .listener_of = [this](const std::string& env) { return environments_.listener(env); }}),
      new_window_answering_(pages.decide_new_window.set(
          [this](const platform::NewWindowRequest& request) { return popups_.handle_new_window(request); })) {}

Browser::~Browser() = default;

// Tells `Downloads` where a download comes from. For a tab's page that is its tab and window; for
// a popup it is the opener's tab, or 0 when no opener is known, and no window.
DownloadOrigin Browser::download_origin(const platform::DownloadStart& start) {
    const auto page_tab = tab_of_page_label(start.label);
    // A popup's download belongs to the tab that opened it.
    const TabId tab = page_tab ? *page_tab : popups_.popup_opener(start.label).value_or(0);
    auto state = registry_.lock();
    std::optional<std::string> window;
    // A popup leaves the window empty, which `Downloads::on_start` takes as a reason not to ask
    // for a place.
    if (page_tab) {
        const auto strip = state->tab_strip_of(*page_tab);
        // A tab that is in no strip any more asks over the main window.
        window = strip ? strip->first : std::string(main_window);
    }
    // Private mode counts in the default environment only; a download in a saved environment is
    // still stored while `incognito` is on.
    return {.tab = tab, .window = std::move(window), .is_private = start.env == default_env && state->incognito};
}

void Browser::forget_private_permissions() {
    page_features_.permissions().forget_private_answers();
}

// Drops one environment's answers, where the method above drops those given in private mode.
void Browser::forget_env_permissions(const std::string& env) {
    page_features_.permissions().forget_env(env);
}

// The commands keep references to the parts, as the download commands do to `downloads_`, so the
// table must not run them once this browser is gone.
void Browser::register_commands(CommandTable& table) {
    register_tab_commands(table, *this, app_lock_, pages_, pool_);
    register_window_commands(table, windows_, app_lock_);
    register_env_commands(table, env_tabs_, registry_, environments_, proxy_, db_, app_lock_, pages_, clock_);
    // Identity: the fingerprint preview.
    register_identity_commands(table, environments_);
    register_layout_commands(table, layout_, app_lock_);
    register_page_focus_commands(table, focus_);
    register_download_commands(table, downloads_);
    page_features_.register_commands(table);
}

}  // namespace tavik::browser
