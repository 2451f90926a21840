#pragma once

#include "platform/clipboard.h"
#include "platform/linux/main_loop.h"

namespace tavik::platform {

class SelectionClipboard final : public Clipboard {
public:
    explicit SelectionClipboard(MainLoop& loop) : loop_(loop) {}

    Status write_secret(const Secret& text) override;
    Status clear_if_holding(const Secret& text) override;

private:
    MainLoop& loop_;
};

}  // namespace tavik::platform
