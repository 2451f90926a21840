#pragma once

#include "platform/clipboard.h"
#include "platform/linux/main_loop.h"
#include "platform/session.h"

namespace tavik::platform {

/// The local files that a copy names: a `text/uri-list`, or GNOME's list, whose first line says copy or cut. Other
/// addresses, comments and what is no URI are left out.
std::vector<fs::path> copied_files_in(std::string_view data, bool gnome_list);

class SelectionClipboard final : public Clipboard {
public:
    explicit SelectionClipboard(MainLoop& loop) : loop_(loop) {}

    Status write_secret(const Secret& text) override;
    Status clear_if_holding(const Secret& text) override;
    void watch_files(bool on) override { watching_files_ = on; }

    /// Begins to hear of each new owner of the clipboard. `report` runs on the main loop, for the file lists that
    /// arrive while `watch_files` is on.
    void watch(std::function<void(CopiedFiles)> report);

private:
    MainLoop& loop_;
    std::atomic<bool> watching_files_ = false;
    std::function<void(CopiedFiles)> report_;
};

}  // namespace tavik::platform
