/*
 * Opens links and paths with the desktop's default program and shows files in its file manager.
 * Paths become file URIs first, so `open_path` ends in `open_url`.
 */
#include "platform/linux/gio_opener.h"

#include "base/text.h"
#include "platform/linux/bus.h"
#include "platform/linux/terminal_signals.h"

namespace tavik::platform {
namespace {

constexpr BusAddress file_manager{"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                  "org.freedesktop.FileManager1"};

Result<std::string> uri_of(const fs::path& path) {
    // `c_str()` would end at an embedded null and name a different file.
    if (contains(path.native(), '\0')) return os_error(EINVAL);
    if (!path_exists(path)) return os_error(ENOENT);
    ErrorSlot error;
    const Text uri(g_filename_to_uri(path.c_str(), nullptr, error.out()));
    if (!uri) return io_error("{}", error.message());
    return uri.get();
}

}  // namespace

Status GioOpener::open_url(const std::string& url) {
    if (contains(url, '\0')) return os_error(EINVAL);
    ErrorSlot error;
    // Named, so that it lasts until the launch has returned.
    const TerminalSignalsLetThrough started_for_the_person;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out())) return io_error("{}", error.message());
    return {};
}

Status GioOpener::open_path(const fs::path& path) {
    return open_url(TRY(uri_of(path)));
}

Status GioOpener::reveal(const fs::path& path) {
    const auto uri = TRY(uri_of(path));
    const auto shown = Bus::session().and_then([&](const Bus& bus) {
        return bus.call(file_manager, {"ShowItems", g_variant_new_parsed("([%s], '')", uri.c_str())});
    });
    // When the file manager can't be asked, the containing folder is opened instead, and only that
    // attempt's result is reported.
    return shown ? Status() : open_path(path.parent_path());
}

}  // namespace tavik::platform
