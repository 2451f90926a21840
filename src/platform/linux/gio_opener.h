#pragma once

#include "platform/opener.h"

namespace tavik::platform {

class GioOpener final : public Opener {
public:
    Status open_url(const std::string& url) override;
    Status open_path(const fs::path& path) override;
    Status reveal(const fs::path& path) override;
    /// By the content types that GIO reads (gio_content_types.cpp).
    bool would_run(const fs::path& path) override;
};

}  // namespace tavik::platform
