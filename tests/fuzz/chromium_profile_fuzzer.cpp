// A browser profile's files are read as they are found: another program wrote them, and anyone who can write the
// user's configuration folder can shape them.
#include <unistd.h>

#include "base/files.h"
#include "base/text.h"
#include "browsing_data/chromium_profiles.h"
#include "browsing_data/icons.h"
#include "fuzz.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    // The first byte picks the file; the rest is its content.
    if (input.empty()) return;
    const auto choice = static_cast<unsigned char>(input.front()) % 3;
    input.remove_prefix(1);
    static const auto folder = [] {
        auto made = fs::temp_directory_path() / fmt::format("tavik-fuzz-profile-{}", getpid());
        fs::create_directories(made / "Default");
        return made;
    }();
    if (choice == 0) {
        const auto whole = browsing_data::parse_chromium_bookmarks(input);
        if (whole) {
            (void)browsing_data::count_web_addresses(whole->bar);
            (void)browsing_data::web_addresses(whole->other);
        }
        // Read as it streams, in pieces of any size, the file gives what its whole text gives.
        if (!write_file_atomically(folder / "Bookmarks", input)) return;
        const auto streamed = browsing_data::read_chromium_bookmarks(folder / "Bookmarks", 1 + input.size() % 7);
        if (whole.has_value() != streamed.has_value()) __builtin_trap();
        if (whole && (whole->bar != streamed->bar || whole->other != streamed->other)) __builtin_trap();
        return;
    }
    if (choice == 1) {
        if (!write_file_atomically(folder / "Local State", input)) return;
        for (const auto& profile : browsing_data::list_chromium_profiles(folder)) {
            if (profile.dir.empty() || contains(profile.dir, '/') || profile.dir == "..") __builtin_trap();
        }
        return;
    }
    if (!write_file_atomically(folder / "Default" / "Favicons", input)) return;
    const std::vector<std::string> pages{"https://a.test/", "https://www.b.test/x", "http://c.d.e.test/"};
    for (const auto& [page, bytes] : browsing_data::read_profile_favicons(folder / "Default", pages, folder)) {
        if (bytes.empty() || bytes.size() > browsing_data::largest_icon_bytes) __builtin_trap();
    }
}

}  // namespace tavik::fuzzing
