#pragma once

#include <webkit2/webkit2.h>

#include "platform/linux/glib_handles.h"
#include "platform/linux/linux_desktop.h"
#include "platform/linux/main_loop.h"

namespace tavik::platform {

/// Makes the web views of our own pages. Only they have the command bridge, and they never show anything else.
/// For the main loop alone.
class PageHost {
public:
    using CallHandler = std::function<void(PageCall)>;

    PageHost(MainLoop& loop, const UserFolders& folders, PageFiles files, CallHandler on_call);

    /// Before the toolkit starts, while the program has a single thread: spares the engine its probe of the GPU.
    static void skip_gpu_probe();

    /// A floating view that has begun to load.
    WebKitWebView* create_view(const std::string& label);

    static void restart(WebKitWebView* view);
    /// Dispatches events in order; `events_json` is an array of {name, payload}.
    static void send(WebKitWebView* view, const std::string& events_json);
    /// Runs the body of an asynchronous function, and gives its result as text.
    static void call_function(WebKitWebView* view, const std::string& body,
                              std::function<void(Result<std::string>)> done);

private:
    void serve(WebKitURISchemeRequest* request) const;
    void receive(const std::string& label, JSCValue* message, WebKitScriptMessageReply* reply);

    MainLoop& loop_;
    const PageFiles files_;
    const CallHandler on_call_;
    Object<WebKitWebContext> context_;
};

}  // namespace tavik::platform
