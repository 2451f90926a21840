/*
 * Puts the Dialogs interface, a cancellable file choice and an error message, on top of a borrowed
 * main loop and borrowed windows, which must both outlive it.
 */
#pragma once

#include "platform/dialogs.h"
#include "platform/linux/webkit_windows.h"

namespace tavik::platform {

class NativeDialogs final : public Dialogs {
public:
    NativeDialogs(MainLoop& loop, const WebKitWindows& windows) : loop_(loop), windows_(windows) {}

    Result<std::vector<std::string>> choose_files(const FileChoice& choice, std::stop_token stop) override;
    void show_error(const std::string& caption, const std::string& text) override;

private:
    MainLoop& loop_;
    const WebKitWindows& windows_;
};

}  // namespace tavik::platform
