#include <gtest/gtest.h>

#include "platform/linux/gio_opener.h"
#include "support/places.h"
#include "support/results.h"

namespace tavik::test {
namespace {

TEST(DesktopWouldRun, ByTheNameOrTheFirstBytesWhateverTheOtherSays) {
    const TempHome home;
    platform::GioOpener opener;
    const auto elf = must(read_file("/bin/true"));
    struct Case {
        std::string name;
        std::string bytes;
        bool runs;
    };
    const std::vector<Case> cases{
        {"notes.txt", "just some words\n", false},
        {"photo.png", std::string("\x89PNG\r\n\x1a\n", 8), false},
        {"report.pdf", "%PDF-1.7\n", false},
        // A program or a script whose name says nothing of it.
        {"holiday.txt", elf, true},
        {"readme", "#!/bin/sh\nrm -rf ~\n", true},
        {"launcher.txt", "[Desktop Entry]\nType=Application\nExec=sh -c 'id'\n", true},
        // A name that runs, whatever the bytes.
        {"setup.sh", "words\n", true},
        {"app.desktop", "words\n", true},
        {"tool.py", "print(1)\n", true},
        {"lib.jar", std::string("PK\x03\x04"), true},
    };
    for (const auto& [name, bytes, runs] : cases) {
        const auto path = home.write(name, bytes);
        EXPECT_EQ(opener.would_run(path), runs) << name;
    }
}

}  // namespace
}  // namespace tavik::test
