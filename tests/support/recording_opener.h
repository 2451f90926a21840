#pragma once

#include <vector>

#include "platform/opener.h"

namespace tavik::test {

/// Hands nothing to a real program, and remembers what it was given.
class RecordingOpener final : public platform::Opener {
public:
    Status open_url(const std::string& url) override {
        urls.push_back(url);
        return {};
    }
    Status open_path(const fs::path& path) override {
        paths.push_back(path);
        return {};
    }
    Status reveal(const fs::path& path) override { return open_path(path); }

    std::vector<std::string> urls;
    std::vector<fs::path> paths;
};

}  // namespace tavik::test
