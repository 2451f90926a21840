#pragma once

#include <functional>
#include <memory>

#include "base/user_folders.h"
#include "platform/desktop_services.h"

namespace tavik::platform {

/// The contents of a page's file, by a path such as "/index.html".
using PageFiles = std::function<std::optional<std::string>(std::string_view path)>;

/// The user's desktop: GTK, WebKitGTK and the services on the buses.
class LinuxDesktop {
public:
    /// On the main thread, once. The desktop then lasts as long as the process, as the toolkit does.
    /// `icon_svg` must do so too.
    static Result<LinuxDesktop*> connect(const UserFolders& folders, PageFiles files, std::string_view icon_svg);

    DesktopServices services();

    /// False when the program is running already; it has been given `launch`.
    Result<bool> claim_instance(const Launch& launch);
    void release_instance();

    /// Gives the main thread to the toolkit until `program` has returned, on a thread of its own. The services are
    /// for use from there. `on_terminate` hears SIGTERM, SIGINT and SIGHUP, and must not wait.
    void run(const std::function<void()>& program, std::function<void()> on_terminate);

    /// The services' signals wait for the first call. After the second there are none, and listeners may go away.
    void start_signals();
    void stop_signals();
    /// Begins to listen for the locking of the session, for drives that are mounted and for files that are copied.
    void watch_session();

    /// Runs the body of an asynchronous function in a window's page, once that has loaded, and waits for its result
    /// as text. Nothing in the shipped program leads here.
    Result<std::string> call_in_page(const std::string& label, const std::string& body, std::stop_token stop);

private:
    struct Parts;

    explicit LinuxDesktop(Parts& parts) : parts_(parts) {}

    Parts& parts_;
};

}  // namespace tavik::platform
