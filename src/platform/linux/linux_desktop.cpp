/*
 * Starts GTK, builds the services that depend on it inside one object that lasts as long as the
 * process, and hands them to the program. The main thread turns the loop while the program runs on
 * a thread of its own. What the desktop reports, such as a later launch, a locked session or
 * copied files, passes through MainLoop's announcer, so listeners hear it in order, off the main
 * thread, and not before start_signals. Termination signals skip that queue.
 */
#include "platform/linux/linux_desktop.h"

#include <glib-unix.h>

#include "base/product.h"
#include "platform/linux/autostart_entry.h"
#include "platform/linux/bus_notifications.h"
#include "platform/linux/gio_opener.h"
#include "platform/linux/input_order.h"
#include "platform/linux/native_dialogs.h"
#include "platform/linux/page_host.h"
#include "platform/linux/pictures.h"
#include "platform/linux/polkit_verifier.h"
#include "platform/linux/selection_clipboard.h"
#include "platform/linux/session_lock.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/status_notifier.h"
#include "platform/linux/terminal_signals.h"
#include "platform/linux/volume_watch.h"
#include "platform/linux/webkit_tab_pages.h"
#include "platform/linux/x11.h"

namespace tavik::platform {
namespace {

constexpr int window_icon_size = 128;

constexpr Duration loading_poll = 20ms;

Status start_toolkit(std::string_view icon_svg) {
    PageHost::skip_gpu_probe();
    take_input_methods_in_order();
    // The name by which desktops match our windows to the desktop entry.
    g_set_prgname(product_identifier.data());
    g_set_application_name(product_name.data());
    gdk_set_program_class(product_identifier.data());
    // Returns false without a display, where gtk_init would end the process, so the caller gets an
    // error it can show.
    if (!gtk_init_check(nullptr, nullptr)) return custom_error("无法连接显示服务器（DISPLAY / WAYLAND_DISPLAY）");
    keep_input_method_settings_to_ourselves();
    watch_windows_destroyed_from_outside();
    // The toolkit has taken on the user's locale; numbers in SQL and JSON must not follow it.
    std::setlocale(LC_NUMERIC, "C");
    // An icon that can't be rendered doesn't stop the start; the windows then have no default
    // icon.
    if (const auto icon = render_svg(icon_svg, window_icon_size)) gtk_window_set_default_icon(icon.get());
    return {};
}

}  // namespace

// Members are built in the order they are declared: the loop comes first because the others take a
// reference to it, and the windows come before the dialogs and tab pages that use them.
struct LinuxDesktop::Parts {
    Parts(const UserFolders& folders, PageFiles files, std::string_view icon_svg)
        : windows(loop, folders, std::move(files)), tray(loop, icon_svg), login_item(folders.config) {}

    MainLoop loop;
    WebKitWindows windows;
    StatusNotifier tray;
    AutostartEntry login_item;
    SelectionClipboard clipboard{loop};
    NativeDialogs dialogs{loop, windows};
    BusNotifications notifications;
    GioOpener opener;
    PolkitVerifier verifier;
    SessionSignals session;
    WebKitTabPages tab_pages{loop, windows};
    // The watch's callback only queues the signal, so a slow listener holds up the announcer and
    // not the thread that noticed the lock.
    SessionLockWatch session_lock{[this] { loop.announce([this] { session.locked.emit(); }); }};
    VolumeWatch volumes{[this] { loop.announce([this] { session.volume_mounted.emit(); }); }};
    // Empty until claim_instance has reached the bus.
    std::optional<Bus> instance_bus;
    std::function<void()> on_terminate;
    LinuxDesktop desktop{*this};
};

Result<LinuxDesktop*> LinuxDesktop::connect(const UserFolders& folders, PageFiles files, std::string_view icon_svg) {
    TRY(start_toolkit(icon_svg));
    // Never deleted, so no service is torn down while the process exits and the returned pointer
    // stays valid.
    static auto* const parts = new Parts(folders, std::move(files), icon_svg);
    return &parts->desktop;
}

DesktopServices LinuxDesktop::services() {
    return {parts_.windows, parts_.tray,     parts_.clipboard,  parts_.notifications, parts_.dialogs,
            parts_.opener,  parts_.verifier, parts_.login_item, parts_.session,       parts_.tab_pages};
}

Result<bool> LinuxDesktop::claim_instance(const Launch& launch) {
    // Kept beyond this call because a bus name belongs to the connection that claimed it: closing
    // the connection would give the name up.
    parts_.instance_bus = TRY_OR(Bus::session(), custom_error("无法连接会话总线: {}", error.text));
    return claim_instance_name(*parts_.instance_bus, launch, [this](Launch later) {
        // A launch that comes before start_signals waits in the queue and is not lost.
        parts_.loop.announce([this, later] { parts_.session.launched_again.emit(later); });
    });
}

void LinuxDesktop::release_instance() {
    // Without a claim, or after one that found no bus, there is nothing to give back.
    if (parts_.instance_bus) release_instance_name(*parts_.instance_bus);
}

void LinuxDesktop::run(const std::function<void()>& program, std::function<void()> on_terminate) {
    // Stored before either handler is installed, since both call it through parts_.
    parts_.on_terminate = std::move(on_terminate);
    // Once only: a second signal ends a program that is slow to leave.
    g_unix_signal_add(
        SIGTERM,
        [](void* parts) -> gboolean {
            // GLib dispatches this from the main loop and not inside the signal handler, so it may
            // lock and allocate, but waiting here would stop the windows.
            static_cast<Parts*>(parts)->on_terminate();
            return G_SOURCE_REMOVE;
        },
        &parts_);
    on_terminal_signal([this] { parts_.on_terminate(); });
    parts_.loop.run(program);
}

void LinuxDesktop::start_signals() {
    parts_.loop.start_announcing();
}

void LinuxDesktop::watch_session() {
    parts_.session_lock.start();
    parts_.volumes.start();
    parts_.clipboard.watch([this](CopiedFiles copied) {
        parts_.loop.announce([this, copied = std::move(copied)] { parts_.session.files_copied.emit(copied); });
    });
}

void LinuxDesktop::stop_signals() {
    parts_.loop.stop_announcing();
}

Result<std::string> LinuxDesktop::call_in_page(const std::string& label, const std::string& body,
                                               std::stop_token stop) {
    // Shared with the page's callback, which may still come after this call has given up.
    const auto answer = std::make_shared<Handover<Result<std::string>>>();
    // One try, on the main loop: an error when the window is gone, false while its page loads,
    // true once the body is handed over. The window is looked up afresh each time, as it may close
    // between tries.
    const auto try_to_call = [&]() -> Result<bool> {
        const auto* window = parts_.windows.find(label);
        if (!window) return not_found("窗口 {} 不存在", label);
        if (webkit_web_view_is_loading(window->view())) return false;
        PageHost::call_function(window->view(), body,
                                [answer](Result<std::string> text) { answer->give(std::move(text)); });
        return true;
    };
    // With a page that takes 50 ms to load, the tries at about 0, 20 and 40 ms return false and
    // the one at 60 ms hands the body over. The sleep is on the caller's thread, so the loop is
    // free to load the page.
    while (!TRY(parts_.loop.call(try_to_call))) {
        if (!sleep_for(loading_poll, stop)) return cancelled();
    }
    return answer->wait(stop).value_or(cancelled());
}

}  // namespace tavik::platform
