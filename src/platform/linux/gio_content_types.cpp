#include <fcntl.h>
#include <gio/gio.h>

#include <array>

#include "platform/linux/gio_opener.h"
#include "platform/linux/glib_handles.h"

namespace tavik::platform {
namespace {

/// What the desktop runs, installs or hands to an interpreter when it is opened; their subtypes count too.
constexpr std::array runnable_types{
    "application/x-executable",
    "application/x-pie-executable",
    "application/x-sharedlib",
    "application/x-shellscript",
    "application/x-desktop",
    "application/vnd.appimage",
    "application/x-iso9660-appimage",
    "application/vnd.debian.binary-package",
    "application/x-deb",
    "application/x-rpm",
    "application/x-redhat-package-manager",
    "application/x-java-archive",
    "application/java-archive",
    "text/x-python",
    "text/x-python3",
    "application/x-python-bytecode",
    "application/x-perl",
    "application/x-ruby",
    "application/x-csh",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/x-msi",
    "application/x-ms-shortcut",
    "application/vnd.flatpak",
    "application/vnd.flatpak.ref",
    "application/vnd.snap",
};

/// What the sniffing reads.
constexpr size_t sniffed_bytes = 4096;

bool is_runnable(const char* type) {
    return type && std::ranges::any_of(runnable_types, [&](const char* runnable) {
               return g_content_type_is_a(type, runnable) || g_content_type_equals(type, runnable);
           });
}

}  // namespace

bool GioOpener::would_run(const fs::path& path) {
    std::string head;
    if (const auto file = open_file(path, O_RDONLY)) head = read_up_to(*file, sniffed_bytes).value_or("");
    const auto* bytes = reinterpret_cast<const guchar*>(head.data());
    // The name and the content each on their own, and together as the file manager reads them: any of them that
    // runs is enough.
    const Text by_name(g_content_type_guess(path.c_str(), nullptr, 0, nullptr));
    const Text by_content(g_content_type_guess(nullptr, bytes, head.size(), nullptr));
    const Text by_both(g_content_type_guess(path.c_str(), bytes, head.size(), nullptr));
    return is_runnable(by_name.get()) || is_runnable(by_content.get()) || is_runnable(by_both.get());
}

}  // namespace tavik::platform
