#pragma once

#include <map>
#include <mutex>

#include "base/signals.h"
#include "commands/command_table.h"
#include "commands/events.h"
#include "desktop/launch_arguments.h"
#include "desktop/main_window.h"

namespace tavik::desktop {

/// The work that launch arguments bring, those of this process and of later ones. Links go to the main window's
/// page; a shell verb gets a small window of its own.
class Launches {
public:
    Launches(const platform::Launch& first, platform::Windows& windows, MainWindow& main_window, const Events& events,
             Scheduler& scheduler);

    /// Opens the window of this process's own verb. True when there is one, so that the main window can stay hidden.
    bool open_cold_start_window();
    bool started_by_login_item() const { return started_by_login_item_; }
    bool main_window_starts_hidden() const;

    void on_second_instance(const platform::Launch& launch);

    ExternalOpen take_pending_links();
    std::optional<ShellRequest> take_pending_request();
    std::optional<ShellRequest> request_of_window(const std::string& label) const;

private:
    /// A file manager starts one process for each selected file; these are gathered into one request.
    void add_to_batch(const ShellRequest& request);
    void flush_batch(uint64_t number);
    void dispatch_shell_request(const ShellRequest& request);
    Status open_shell_window(const ShellRequest& request);
    void forget_window(const std::string& label);

    platform::Windows& windows_;
    MainWindow& main_window_;
    const Events& events_;
    Scheduler& scheduler_;
    const bool started_by_login_item_;

    mutable std::mutex mutex_;
    ExternalOpen pending_external_open_;
    std::optional<ShellRequest> pending_shell_request_;
    bool start_hidden_ = false;
    std::optional<ShellRequest> batch_;
    uint64_t batch_number_ = 0;
    std::map<std::string, ShellRequest> window_requests_;
    uint64_t window_counter_ = 0;
    Connection window_listening_;
};

void register_launch_commands(CommandTable& table, Launches& launches);

}  // namespace tavik::desktop
