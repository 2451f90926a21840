/*
 * Asks GLib for the user's documents and downloads folders, and falls back to a fixed name under
 * the home folder.
 */
#include "platform/user_documents.h"

#include <glib.h>

namespace tavik::platform {

std::optional<fs::path> user_documents_folder() {
    if (const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS)) return fs::path(documents);
    const char* home = g_get_home_dir();
    if (!home || !*home) return std::nullopt;
    return fs::path(home) / "Documents";
}

fs::path user_downloads_folder() {
    if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return fs::path(downloads);
    const char* home = g_get_home_dir();
    // With no home either it still yields a path, such as /tmp/Downloads.
    return fs::path(home && *home ? home : g_get_tmp_dir()) / "Downloads";
}

}  // namespace tavik::platform
