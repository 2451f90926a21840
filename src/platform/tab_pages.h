#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/hook.h"
#include "base/json.h"
#include "base/result.h"
#include "platform/page_context_menu.h"
#include "platform/page_downloads.h"
#include "platform/page_passwords.h"
#include "platform/page_permissions.h"
#include "platform/page_tools.h"
#include "platform/page_zoom.h"
#include "platform/profile_extensions.h"
#include "platform/windows.h"

namespace tavik::platform {

/// What one browsing environment's pages share: their store of site data, their way to the network and the
/// identity they show. Pages of two profiles share nothing.
struct WebProfile {
    std::string env;
    /// None: everything stays in memory and is gone when the profile closes.
    std::optional<std::filesystem::path> data_folder;
    /// The environment's own listener on 127.0.0.1, which then carries every request, loopback ones included.
    /// None: the system's proxy.
    std::optional<uint16_t> proxy_port;
    /// Hosts that go around the listener; only where the environment's rules ask for it.
    std::vector<std::string> proxy_bypass;
    /// Most preferred first; empty: the desktop's.
    std::vector<std::string> languages;
    /// An IANA name; none: the machine's. Fixed for the profile's life: another zone needs a new profile.
    std::optional<std::string> time_zone;
    /// None: the engine's own.
    std::optional<std::string> user_agent;

    bool operator==(const WebProfile&) const = default;
};

/// In logical pixels of the window's client area.
struct PageRect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    bool operator==(const PageRect&) const = default;
};

struct TabPageOptions {
    std::string label;   ///< "tavik-browser-<id>" for a tab, "tavik-popup-<n>" for a popup's page
    std::string window;  ///< the window whose page area shows it
    std::string env;     ///< an open profile's
    /// Empty: nothing is loaded.
    std::string url;
    /// Scripts run at the start of every document of the page, in order.
    std::vector<std::string> start_scripts;
    bool muted = false;
    /// The page is the one that the engine made under `label` for a form sent to a new window (see
    /// `NewWindowDecision::Kind::Tab`): it takes its place here and sends the form, and nothing else is loaded.
    bool sent_form = false;
};

enum class PageEventKind {
    LoadStarted,
    LoadCommitted,
    LoadFinished,
    LoadFailed,
    /// Title, address or the history's ends changed.
    StateChanged,
    /// The page's process ended or was killed; `detail` says why.
    Crashed,
    Unresponsive,
    Responsive,
    /// The page called `window.close()`.
    CloseRequested,
    FullscreenEntered,
    FullscreenLeft,
    AudioChanged,
    IconChanged,
    Focused,
    /// The page, still shown, gave the keyboard to another part of its window: the person went to our own bars.
    FocusLost,
};

/// Whether a failed load reached no site, and why as far as the engine can tell.
enum class Unreachable {
    No,
    /// The environment's listener answered that it could not reach the site (see `listener_failed`).
    ListenerFailed,
    Refused,
    NoSuchHost,
    TimedOut,
    /// The site's certificate failed its check; `detail` names what was wrong with it.
    Certificate,
    Failed,
};

/// What the page is, at the moment of the event; for a failed load, `url` is the address that failed.
struct PageEvent {
    std::string label;
    PageEventKind kind{};
    std::string url;
    std::string title;
    bool can_go_back = false;
    bool can_go_forward = false;
    bool audible = false;
    /// How far the current load has come, from 0 to 1.
    double progress = 0;
    /// The error of a failed load, the reason of a crash.
    std::string detail;
    /// For a failed load: the page shows nothing of the site, which was never reached.
    Unreachable unreachable = Unreachable::No;
};

/// A page asks for a window of its own: `window.open()`, a link with a target, a form that targets one; or the person
/// opened a link beside its page (the middle button, Ctrl).
struct NewWindowRequest {
    std::string opener;  ///< the asking page's label
    /// As the page gave it; "" for `window.open()` without an address.
    std::string url;
    /// The address of the asking page's top document, as the engine has it.
    std::string opener_url;
    bool user_gesture = false;
    /// A link's, which names no size: it opens as a tab, whatever its address.
    bool link = false;
    /// The person opened the link behind the tab: with the middle button, or with Ctrl and without Shift.
    bool background = false;
    /// A form sent to a new window. Like a link it names no size; its request, body and all, goes only with the
    /// view that the engine makes for it, which becomes the new tab's page.
    bool form = false;
    /// The engine has made the form's view: the decision names the page of the tab that takes it.
    bool view_made = false;
    /// The size the page asked for, when it did (logical pixels).
    std::optional<Size> size;
    /// False where the engine tells the size only once the new page exists. A popup answered then is asked for
    /// again, with its label in `popup` and its size known, before its page loads anything; a refusal closes it.
    bool size_known = true;
    std::string popup;
};

/// Answered on the main loop, at once: the page waits for it.
struct NewWindowDecision {
    enum class Kind {
        /// Nothing opens; the caller may open the address as a tab of its own.
        Refuse,
        /// The browser opens it as a tab beside its opener; for a form whose view the engine has made, `label` is
        /// the page of that tab, which the view becomes (`TabPageOptions::sent_form`).
        Tab,
        /// A window of its own, related to the opener so that each can script the other.
        Popup,
    };
    Kind kind = Kind::Refuse;
    std::string label;  ///< for a popup: its page's label, which is also its window's; for a form's tab: its page's
};

/// A key pressed in a page, before the page sees it.
struct PageKeyPress {
    std::string label;
    /// The key's name as the desktop names it ("F11", "Tab", "Page_Down", "1", "t"), letters in lower case and
    /// Shift+Tab as "Tab", whatever the modifiers do to it.
    std::string key;
    bool control = false;
    bool shift = false;
    bool alt = false;
};

/// Where a script of the program runs in a tab's page. Every world sees the same document; each has script globals
/// of its own, so that only in `Page` can the page's scripts stand in for what a script calls (`eval`, `JSON`, a
/// setter, `location`) or answer in its place.
enum class ScriptWorld {
    /// The page's own: only for what must see the page as its scripts do. What comes back is the page's to forge.
    Page,
    /// The program's own, for what reads or changes a page's document: the reader, the translation, the icon's size.
    Program,
    /// The passwords': the capture script runs there in every frame from the start of each document (see
    /// `PagePasswords::capture_script`), and fills run beside it.
    Capture,
};

/// The global object through which a tab page's scripts are heard: `tavikPage.postMessage(value)`. It is not our own
/// pages' command bridge, which tab pages never get. Every frame has one in the page's world and one in the program's:
/// each world's messages come on that world's signal, so a page's scripts can post only as the page.
inline constexpr std::string_view page_message_channel = "tavikPage";

/// The side that the tab strip and the icon store take an icon at, twice the strip's on a dense screen.
inline constexpr int page_icon_side = 64;
/// An icon whose decoder declares more pixels than this is refused before it holds any of them.
inline constexpr int64_t page_icon_pixels = 1024 * 1024;
/// An icon's file is fetched up to this many bytes, and one that is longer is refused; the icon store keeps none
/// larger either.
inline constexpr size_t page_icon_bytes = 65'536;

/// A script asked to be heard (see `page_message_channel`); `label` is the page's own, a popup's included.
struct PageMessage {
    std::string label;
    Json message;
};

/// The browser's pages: child views laid over the page area of our own windows, each in the profile of its
/// environment. Any thread may call; calls that make or move a view wait for the main loop. A request for a label
/// that has no page does nothing, or fails where a result is asked for.
class TabPages {
public:
    virtual ~TabPages() = default;

    /// Opens the profile, or fails with why the engine refused it. A profile that is open already stays as it is
    /// when `profile` is equal; otherwise the call fails, since its pages must close first.
    virtual Status open_profile(const WebProfile& profile) = 0;
    virtual bool has_profile(const std::string& env) = 0;
    /// The profile's pages must be closed. What it kept in memory is gone; its folder stays.
    virtual void close_profile(const std::string& env) = 0;

    /// Fails when the window is missing, the profile is not open or the label is taken.
    virtual Status create_page(const TabPageOptions& options) = 0;
    virtual bool has_page(const std::string& label) = 0;
    virtual void close_page(const std::string& label) = 0;

    /// Places the page in its window, and shows it; none hides it.
    virtual void place(const std::string& label, std::optional<PageRect> rect) = 0;
    /// Into another window's page area, hidden until placed.
    virtual Status move_to_window(const std::string& label, const std::string& window) = 0;
    virtual void focus(const std::string& label) = 0;
    /// Gives the keyboard back to the window's own page.
    virtual void focus_window_page(const std::string& window) = 0;

    virtual void load(const std::string& label, const std::string& url) = 0;
    virtual void go_back(const std::string& label) = 0;
    virtual void go_forward(const std::string& label) = 0;
    virtual void reload(const std::string& label) = 0;
    virtual void stop_loading(const std::string& label) = 0;
    virtual void set_muted(const std::string& label, bool muted) = 0;
    virtual void leave_fullscreen(const std::string& label) = 0;

    /// Runs a script in `world` of the page's top frame and gives what it evaluated to, once a promise it gives has
    /// settled. The script may hold a secret: our copy of it is wiped.
    virtual Result<Json> run_script(const std::string& label, ScriptWorld world, std::string_view script) = 0;
    /// The id of the process that renders the page, once it has one.
    virtual std::optional<int> process_id(const std::string& label) = 0;

    /// What the profile keeps on disk and in its stores, in bytes.
    virtual Result<uint64_t> data_size(const std::string& env) = 0;
    /// Cookies and every site store; the cache when `cache` is set.
    virtual Status clear_site_data(const std::string& env, bool cache) = 0;
    /// The part of `data_size` that is cache, which the pages can fetch again.
    virtual Result<uint64_t> cache_size(const std::string& env) = 0;
    /// The cache alone; cookies and site stores stay.
    virtual Status clear_cache(const std::string& env) = 0;

    /// Popup windows (see `NewWindowDecision`): their pages are ordinary pages with the window's label.
    virtual void perform_popup(const std::string& label, WindowAction action) = 0;
    virtual std::vector<std::string> popup_windows() = 0;

    // Site icons.
    /// The page's current icon as PNG bytes, no larger than `page_icon_side` on either side; none while it has none,
    /// or when its file is larger than `page_icon_bytes` or declares more than `page_icon_pixels`. Decoded on the
    /// calling thread.
    virtual std::optional<std::string> page_icon(const std::string& label) = 0;
    // Identity: what the engine itself is, on which each environment's identity is built.
    /// The user agent that the engine sends when it is given none.
    virtual std::string engine_user_agent() = 0;
    /// The engine and its version, as a person reads it: "WebKitGTK 2.50.6".
    virtual std::string engine_name() = 0;

    // The browser's answers, each set before any page is made and taken back before the part that answers goes.
    Hook<NewWindowDecision(const NewWindowRequest&)> decide_new_window;
    /// Answered at once on the main loop. A page's top document came back as a bodiless 502, which the environment's
    /// listener (`WebProfile::proxy_port`) sends when it could not reach the site, and a site may send as well: true
    /// when it was the listener's, and the page then loads nothing of it and reports its address as unreachable.
    Hook<bool(const std::string& env, const std::string& url)> listener_failed;
    /// Answered at once. True: the key was ours, and the page never sees it.
    Hook<bool(const PageKeyPress&)> handle_key;

    Signal<const PageEvent&> page_event;
    /// What the page's own scripts posted: nothing of ours speaks here.
    Signal<const PageMessage&> page_message;
    /// What the program's world posted, which the page's scripts can't reach.
    Signal<const PageMessage&> program_message;

    // Each feature's own part of the pages.
    /// The downloads that the pages begin.
    virtual PageDownloads& downloads() = 0;
    virtual PagePasswords& passwords() = 0;
    virtual PagePermissions& permissions() = 0;
    virtual PageZoomLevels& zoom() = 0;
    virtual PageContextMenu& context_menu() = 0;
    virtual PageTools& tools() = 0;
    virtual ProfileExtensions& extensions() = 0;
};

}  // namespace tavik::platform
