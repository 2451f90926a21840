#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "base/process.h"
#include "support/patience.h"
#include "support/places.h"

// A folder of a file system that never answers (support/silent_share.cpp), as a network share whose server went.
namespace tavik::test {

class SilentShare {
public:
    /// Mounted at `folder`, which must be empty; `refusal()` says why not when it can't be.
    explicit SilentShare(const fs::path& folder) : folder_(folder) {
        fs::create_directories(folder);
        auto server = ChildProcess::start({.program = program_path("silent_share").string(), .args = {folder.string()}},
                                          {.in = Stdio::Null, .out = Stdio::Pipe, .err = Stdio::Pipe});
        if (!server) {
            refusal_ = server.error().text;
            return;
        }
        const auto said = server->output().read_line(std::chrono::seconds(10 * slowness()));
        if (!said || *said != std::optional<std::string>("mounted")) {
            refusal_ = fmt::format("it did not mount: {}",
                                   server->errors().read_to_end(std::chrono::seconds(1)).value_or("no reason given"));
            return;
        }
        server_.emplace(std::move(*server));
    }
    ~SilentShare() {
        if (!server_) return;
        server_->kill();
        // Lazily, for whatever still waits in it; nothing here looks at the folder first, which would wait too.
        (void)run_process({.program = "fusermount3", .args = {"-u", "-z", folder_.string()}});
    }

    const std::string& refusal() const { return refusal_; }

private:
    fs::path folder_;
    std::optional<ChildProcess> server_;
    std::string refusal_;
};

#define TAVIK_REQUIRE_SILENT_SHARE(share) \
    if (!(share).refusal().empty()) GTEST_SKIP() << "no FUSE mount (needs /dev/fuse): " << (share).refusal()

}  // namespace tavik::test
