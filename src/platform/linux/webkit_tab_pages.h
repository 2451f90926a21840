#pragma once

#include <deque>
#include <map>
#include <set>

#include "platform/linux/main_loop.h"
#include "platform/linux/page_views.h"
#include "platform/linux/tab_context.h"
#include "platform/linux/webkit_page_context_menu.h"
#include "platform/linux/webkit_page_downloads.h"
#include "platform/linux/webkit_page_passwords.h"
#include "platform/linux/webkit_page_permissions.h"
#include "platform/linux/webkit_page_tools.h"
#include "platform/linux/webkit_page_zoom.h"
#include "platform/linux/webkit_profile_extensions.h"
#include "platform/linux/webkit_windows.h"
#include "platform/tab_pages.h"

namespace tavik::platform {

/// What a script evaluated to; null for undefined or what isn't JSON.
Json json_of(JSCValue* value);

/// The engine's name of the world; none for the page's own.
const char* world_name(ScriptWorld world);

/// Whether a message that a page's process sent on `channel` is within the channels' limit; one past it is logged,
/// with the start of `shown` when it may be quoted, and dropped unread.
bool heard_within_limit(const std::string& label, std::string_view channel, size_t bytes,
                        std::optional<std::string_view> shown);

/// The browser's pages as WebKitGTK views laid over our windows, each environment in a web context of its own.
/// Everything it holds lives on the main loop; the calls hand their work there.
class WebKitTabPages final : public TabPages, private PageViews {
public:
    WebKitTabPages(MainLoop& loop, WebKitWindows& windows);
    ~WebKitTabPages() override;

    Status open_profile(const WebProfile& profile) override;
    bool has_profile(const std::string& env) override;
    void close_profile(const std::string& env) override;
    Status create_page(const TabPageOptions& options) override;
    bool has_page(const std::string& label) override;
    void close_page(const std::string& label) override;
    void place(const std::string& label, std::optional<PageRect> rect) override;
    Status move_to_window(const std::string& label, const std::string& window) override;
    void focus(const std::string& label) override;
    void focus_window_page(const std::string& window) override;
    void load(const std::string& label, const std::string& url) override;
    void go_back(const std::string& label) override;
    void go_forward(const std::string& label) override;
    void reload(const std::string& label) override;
    void stop_loading(const std::string& label) override;
    void set_muted(const std::string& label, bool muted) override;
    void leave_fullscreen(const std::string& label) override;
    Result<Json> run_script(const std::string& label, ScriptWorld world, std::string_view script) override;
    std::optional<int> process_id(const std::string& label) override;
    Result<uint64_t> data_size(const std::string& env) override;
    Status clear_site_data(const std::string& env, bool cache) override;
    Result<uint64_t> cache_size(const std::string& env) override;
    Status clear_cache(const std::string& env) override;
    void perform_popup(const std::string& label, WindowAction action) override;
    std::vector<std::string> popup_windows() override;

    // Site icons (webkit_history.cpp).
    std::optional<std::string> page_icon(const std::string& label) override;
    // Identity (webkit_identity.cpp).
    std::string engine_user_agent() override;
    std::string engine_name() override;
    // Each feature's own part, in a file named for it (webkit_page_downloads.cpp, webkit_page_zoom.cpp, …).
    PageDownloads& downloads() override { return downloads_; }
    PagePasswords& passwords() override { return passwords_; }
    PagePermissions& permissions() override { return permissions_; }
    PageZoomLevels& zoom() override { return zoom_; }
    PageContextMenu& context_menu() override { return context_menu_; }
    PageTools& tools() override { return tools_; }
    ProfileExtensions& extensions() override { return extensions_; }

private:
    struct Page {
        std::string label;
        std::string env;
        /// The window whose page area holds the view; for a popup, its own window's label.
        std::string window;
        Object<WebKitWebView> view;
        Object<WebKitUserContentManager> content;
        std::vector<std::string> start_scripts;
        /// A popup's own top-level window, made when the popup is ready to show.
        GtkWidget* popup_window = nullptr;
        bool popup = false;
        /// The host of the page that opened the popup, which names it while it shows no host of its own.
        std::string opener_host;
        /// A popup asked for before the engine told its size: asked for again once it has.
        std::optional<NewWindowRequest> unsettled;
        /// Its first navigation, held while it is unsettled, waits for its tab, or waits for its window's first
        /// drawing.
        Object<WebKitPolicyDecision> held;
        /// A popup whose window shows before its first page has come: the view joins the window once it has.
        bool view_waits = false;
        /// Refused once its size was known: it loads nothing while it goes.
        bool refused = false;
        /// The person pressed a key or a button in it since it last opened a window: it may open one.
        bool gesture_unspent = false;
        /// Whether each form it sent to a new window came of a gesture, judged as the engine asked about the form,
        /// in the order it did, for the views that the engine makes for them after.
        std::deque<bool> forms_sent;
        /// A form's page, made by the engine for a new window, until the browser's new tab takes it: it is in no
        /// window, and its request waits in `held`.
        bool awaiting_tab = false;
        /// A failed load ends with "finished" too, which is not reported.
        bool load_failed = false;
        /// The current load's answer was the listener's own failure, which the page did not take.
        bool listener_failed = false;
        /// The current document's icon as it was fetched: its address and its bytes, which only `page_icon` decodes.
        std::string icon_url;
        std::string icon_bytes;
        /// The icon's fetch under way, stopped when the page goes or fetches another.
        Object<WebKitDownload> icon_fetch;
        /// As the page's process told it, from inside its sandbox.
        struct Process {
            std::string name_space;
            int pid = 0;
        };
        std::optional<Process> process;
        /// Our scripts whose answers are still to come, by their call: each is answered with an error when the page
        /// goes, for the engine then drops its answer, and the caller would wait for good.
        std::map<uint64_t, std::function<void(Result<Json>)>> scripts_waiting;
    };

    /// On the main loop: a view of the profile whose events and messages are ours, not yet in any window.
    Page& make_page(const std::string& label, const std::string& env, std::vector<std::string> start_scripts,
                    WebKitWebView* related);
    void watch(Page& page);
    /// `url` in the place of the page's, for a load that failed before it became the page's address.
    void report(const Page& page, PageEventKind kind, std::string detail = {}, std::string url = {},
                Unreachable unreachable = Unreachable::No);
    WebKitWebView* on_new_window(Page& opener, WebKitNavigationAction* action);
    /// The engine asks first about a link or a form that opens a new window, in the order the page made them: the
    /// browser decides then. False: the engine makes no view for it.
    bool on_new_window_asked(Page& opener, WebKitNavigationAction* action);
    /// The browser's answer; only what opens spends the opener's gesture.
    NewWindowDecision ask_browser(Page& opener, const NewWindowRequest& request);
    /// The view of a form sent to a new window, which waits for the tab whose page it becomes.
    WebKitWebView* make_form_page(Page& opener, const std::string& label);
    /// The person opened a link of the page elsewhere (behind it, or with Shift in a new window): it goes to the
    /// browser as a new window that names no size.
    void open_elsewhere(Page& page, WebKitNavigationAction* action);
    /// The first navigation of a page that may not load yet (an unsettled popup, a form waiting for its tab) waits.
    void hold_first_navigation(Page& page);
    /// At the engine's word: the browser settles the popup with its size, and it shows or goes.
    void settle_popup(Page& popup, const std::string& opener_label);
    /// The view of a popup whose window showed before its page had come, in its window once it has.
    void show_view_of(Page& popup);
    /// In a window of its own, as large as it asked or else as its opener, on the screen.
    void show_popup(Page& popup, GtkWidget* opener, const GdkRectangle& asked, std::optional<Size> size);
    void destroy(std::map<std::string, Page>::node_type page);

    Page* find(const std::string& label);
    /// On the main loop, when the page is there.
    void with_view(const std::string& label, std::function<void(WebKitWebView*)> work);
    /// Waits, off the main loop, for work that the engine finishes later.
    template <class T>
    T await(std::function<void(std::function<void(T)>)> start);

    MainLoop& loop_;
    WebKitWindows& windows_;
    std::map<std::string, std::unique_ptr<TabContext>> profiles_;
    std::map<std::string, Page> pages_;

    // Site icons (webkit_history.cpp).
    /// On the main loop, once a document has loaded: its icon's address, and the icon's bytes unless they are held.
    void find_icon(Page& page);
    void fetch_icon(Page& page, const std::string& url);
    void stop_icon_fetch(Page& page);
    /// A private folder of ours that the engine writes each fetched icon into, emptied of what a run that died left
    /// there at the first.
    Result<fs::path> icon_folder();
    fs::path icon_folder_;
    uint64_t next_icon_file_ = 1;
    uint64_t next_script_ = 1;

    // What the page features ask of the pages.
    WebKitWebView* view_of(const std::string& label) override;
    std::string label_of(WebKitWebView* view) override;
    std::string shown_tab_page(const std::string& window) override;
    const WebProfile* profile_of(const std::string& env) override;
    WebKitWebContext* context_of(const std::string& env) override;
    std::vector<WebKitWebContext*> contexts() override;
    /// Each page feature's hold on a page that was just made.
    void watch_features(Page& page);

    /// What the page can't show, it downloads: the engine would drop it. The listener's own failure it refuses.
    void watch_responses(Page& page);
    /// Whether a main document's answer is the bodiless 502 of the page's listener for a site it could not reach.
    bool is_listener_failure(const Page& page, WebKitURIResponse* response);
    // Last, so that they go before the pages and profiles whose views and web contexts report to them.
    WebKitPageDownloads downloads_;
    WebKitPagePasswords passwords_;
    WebKitPagePermissions permissions_;
    WebKitPageZoom zoom_;
    WebKitPageContextMenu context_menu_;
    WebKitPageTools tools_;
    WebKitProfileExtensions extensions_;
};

}  // namespace tavik::platform
