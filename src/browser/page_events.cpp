/*
 * Turns the events of the tabs' pages into changes of the tabs' records, then does the layout,
 * history and icon work that follows from them. An event is routed by its page label: a tab's goes
 * on by kind to the load or state handler, while another page's matters when it asks to close. The
 * two handlers depend on each other through the record: its loading flag decides whether a new
 * address is a visit of its own, and its unreachable mark silences state changes until a document
 * commits.
 */
#include "browser/page_events.h"
#include "base/log.h"
#include "browser_proxy/route_target.h"

namespace tavik::browser {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser_tabs"};
constexpr std::string_view blank_page = "about:blank";

}  // namespace

// Both callbacks capture this, so what connect and set return is kept in members and ends with the
// object.
PageEvents::PageEvents(TabRegistry& registry, platform::TabPages& pages, const browser_proxy::LocalProxies& listeners,
                       TaskPool& pool, History& history, Environments& environments, TabLayout& layout,
                       PageEventTabs& tabs)
    : registry_(registry),
      pages_(pages),
      listeners_(listeners),
      pool_(pool),
      history_(history),
      environments_(environments),
      layout_(layout),
      tabs_(tabs) {
    page_listening_ = pages_.page_event.connect([this](const platform::PageEvent& event) { on_page_event(event); });
    // A site's own 502 passes the listener unchanged: only what the listener recorded tells its own failure.
    failure_answering_ = pages_.listener_failed.set(
        [this](const std::string& env, const std::string& url) { return listener_failure(env, url).has_value(); });
}

std::optional<browser_proxy::ConnectionFailure> PageEvents::listener_failure(const std::string& env,
                                                                             const std::string& url) {
    const auto target = browser_proxy::page_target(url);
    if (!target) return std::nullopt;
    const auto recent = listeners_.find_listener_recent(env);
    // No failure is told for an address without a target, for an environment with no recent
    // listener, or for a host whose latest connection has none recorded.
    return recent ? recent->latest_failure(target->host) : std::nullopt;
}

// Pairs a reason word with the text that explains it. The engine's own causes bring their text in
// the event; a listener failure has to be looked up by the tab's environment and the address's
// host.
UnreachablePage PageEvents::unreachable_page(TabId id, const platform::PageEvent& event) {
    using Unreachable = platform::Unreachable;
    switch (event.unreachable) {
        case Unreachable::Refused:
            return {"refused", event.detail};
        case Unreachable::NoSuchHost:
            return {"no_host", event.detail};
        case Unreachable::TimedOut:
            return {"timed_out", event.detail};
        case Unreachable::Certificate:
            return {"certificate", event.detail};
        // Leaves the switch for the lookup below; the other cases have returned by then.
        case Unreachable::ListenerFailed:
            break;
        case Unreachable::No:
        case Unreachable::Failed:
            return {"failed", event.detail};
    }
    // The registry lock lasts for this statement alone, so it is released before the listeners are
    // asked.
    const auto env = registry_.lock()->tab_env_of(id);
    if (auto failure = env ? listener_failure(*env, event.url) : std::nullopt) {
        return {std::move(failure->reason), std::move(failure->text)};
    }
    // The tab has no environment, or the listener recorded nothing for this host: the page is
    // still shown as failed, without a text.
    return {"failed", ""};
}

void PageEvents::set_reading_flags(TabId id, std::optional<bool> readerable, std::optional<bool> reader,
                                   std::optional<bool> translated, const std::function<bool()>& holds) {
    // The condition is asked inside the change, so nothing can alter the record between the answer
    // and the writes. A flag without a value keeps its state: readerable true with the other two
    // absent leaves reader and translated as they were.
    layout_.change_tab(id, [&](TabInfo& tab) {
        if (holds && !holds()) return;
        if (readerable) tab.readerable = *readerable;
        if (reader) tab.reader = *reader;
        if (translated) tab.translated = *translated;
    });
}

void PageEvents::on_page_event(const platform::PageEvent& event) {
    if (auto tab = tab_of_page_label(event.label)) return on_tab_page_event(*tab, event);
    // A label that names no tab may be a popup's; its other events change no record.
    if (event.kind == platform::PageEventKind::CloseRequested) tabs_.close_popup(event.label);
}

void PageEvents::on_tab_page_event(TabId id, const platform::PageEvent& event) {
    using Kind = platform::PageEventKind;
    switch (event.kind) {
        case Kind::LoadStarted:
        case Kind::LoadCommitted:
        case Kind::LoadFinished:
        case Kind::LoadFailed:
            return on_load(id, event);
        case Kind::StateChanged:
            return on_title_changed(id, event);
        case Kind::Crashed:
            // The crash is recorded before the page is closed and the window laid out, so both
            // find the tab already marked. An empty detail still has to leave a value, since the
            // mark is what tells a crashed tab.
            layout_.change_tab(id, [&](TabInfo& tab) {
                tab.crashed = event.detail.empty() ? "crashed" : event.detail;
                tab.loading = false;
                tab.unresponsive = false;
                tab.audible = false;
            });
            tabs_.close_crashed_page(id);
            // A crashed active page is hidden.
            return layout_.layout_window();
        case Kind::Unresponsive:
        case Kind::Responsive:
            layout_.change_tab(id, [&](TabInfo& tab) { tab.unresponsive = event.kind == Kind::Unresponsive; });
            return;
        case Kind::CloseRequested:
            // Closing runs as a pool task, so the event's handler returns without waiting for it.
            pool_.spawn([this, id](std::stop_token) {
                if (auto closed = tabs_.close_tab(id); !closed)
                    logger.warn("[browser] 网页要求关闭标签失败: {}", closed.error().message());
            });
            return;
        case Kind::FullscreenEntered:
        case Kind::FullscreenLeft:
        case Kind::Focused:
        case Kind::FocusLost:
            // The page focus hears these.
            return;
        case Kind::AudioChanged:
            layout_.change_tab(id, [&](TabInfo& tab) { tab.audible = event.audible; });
            return;
        case Kind::IconChanged:
            return page_icon_changed.emit(id, event.url);
    }
}

void PageEvents::on_load(TabId id, const platform::PageEvent& event) {
    using Kind = platform::PageEventKind;
    // The blank page leaves the record as it is and makes no visit.
    if (event.url == blank_page) return;
    // Worked out before change_tab, because the lookup takes the registry lock itself and the
    // change below runs with it held.
    std::optional<UnreachablePage> unreachable;
    if (event.kind == Kind::LoadFailed && event.unreachable != platform::Unreachable::No) {
        unreachable = unreachable_page(id, event);
    }
    bool shown_again = false;
    layout_.change_tab(id, [&](TabInfo& tab) {
        // An event without an address keeps the last known one; a failed load still records the
        // address it was for.
        if (!event.url.empty()) tab.url = event.url;
        tab.unresponsive = false;
        // Our page for an address that failed stays until a document of the site takes its place.
        if (event.kind == Kind::LoadCommitted && tab.unreachable) {
            tab.unreachable.reset();
            shown_again = true;
        }
        // The old title belongs to the document before, so it goes when our page takes the place.
        if (unreachable) {
            tab.unreachable = std::move(unreachable);
            tab.title.clear();
        }
        if (event.kind == Kind::LoadStarted) {
            // A new document: the crash is over, and what the last one offered is gone.
            tab.loading = true;
            tab.crashed.reset();
            tab.readerable = false;
            tab.reader = false;
            tab.translated = false;
        }
        // A failure marked No also ends here: loading stops and the history buttons are updated,
        // but no unreachable page is set.
        if (event.kind == Kind::LoadFinished || event.kind == Kind::LoadFailed) {
            tab.loading = false;
            tab.can_go_back = event.can_go_back;
            tab.can_go_forward = event.can_go_forward;
        }
    });
    // The page that failed is hidden behind ours; a page of the site shows again.
    if (event.kind == Kind::LoadFailed && event.unreachable != platform::Unreachable::No)
        return layout_.layout_window();
    if (shown_again) layout_.layout_window();
    // A visit counts once its load has finished; started, committed and failed loads leave no
    // trace in the history.
    if (event.kind != Kind::LoadFinished || event.url.empty()) return;
    history_.record_visit(id, event.url);
    // The lock taken in the condition is released before the body runs, and the environment name
    // is a copy that can be moved on.
    if (auto env = registry_.lock()->tab_env_of(id)) environments_.spawn_exit_time_zone_recheck(std::move(*env));
}

void PageEvents::on_title_changed(TabId id, const platform::PageEvent& event) {
    // A view without an address is one whose process has gone, or that has not loaded yet: the title and history
    // it reports are not the tab's.
    if (event.url.empty()) return;
    std::string recorded_url;
    std::string recorded_title;
    bool loading = false;
    std::optional<std::string> history_env;
    {
        // Copies what the decisions below need and lets the lock go at the end of the block,
        // before history and layout are called.
        auto state = registry_.lock();
        const auto* tab = state->find_tab(id);
        if (!tab) return;
        // What the view tells after a failed load is of the document before it: the address that failed stays.
        if (tab->unreachable) return;
        recorded_url = tab->url;
        recorded_title = tab->title;
        loading = tab->loading;
        history_env = state->history_env_of_tab(id);
    }
    // An address that changes while no load runs is the page's own doing (history.pushState): a visit of its own.
    const bool same_document = !loading && !event.url.empty() && event.url != blank_page && event.url != recorded_url;
    // A changed title is written to the visit already recorded. When the address changed too, the
    // title belongs to the new address, so the old visit keeps its own.
    if (!same_document && history_env && event.title != recorded_title) {
        history_.update_title(*history_env, recorded_url, event.title);
    }
    // With no load running, going from /list to /item/5 moves the record to /item/5 and adds a
    // visit. During a load the same change touches only the title and the history buttons here,
    // since on_load sets the address.
    layout_.change_tab(id, [&](TabInfo& tab) {
        if (same_document) tab.url = event.url;
        tab.title = event.title;
        tab.can_go_back = event.can_go_back;
        tab.can_go_forward = event.can_go_forward;
    });
    // Comes after the change, so the record already has the new address and title when the visit
    // is made.
    if (same_document) history_.record_visit(id, event.url);
}

}  // namespace tavik::browser
