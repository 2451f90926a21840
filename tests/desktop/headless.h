/*
 * Declares test doubles for the platform's desktop services. They keep their state in Shared
 * values, which the test uses both ways: it sets answers before the program asks, and reads or
 * awaits what the program did. HeadlessWindows also keeps a map of open windows with the actions
 * performed on them, and gives out copies. HeadlessPlatform owns one double of each kind and
 * passes them on together.
 */
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

#include "base/clock.h"

#include "commands/events.h"
#include "desktop/headless_tab_pages.h"
#include "platform/desktop_services.h"

// A desktop that only records. Signals fire on the thread that causes them.
namespace tavik::test {

/// A value that the program and the test reach from different threads, and a latch that a test can wait on.
template <class T>
class Shared {
public:
    // Returns a copy made under the lock; a reference would let the caller read while another
    // thread writes.
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
        changed_.notify_all();
    }
    // Adds under a single lock, where a get() followed by set() could lose an item appended in
    // between. It compiles only for a T with push_back, and only if used.
    template <class Item>
    void append(Item item) {
        std::lock_guard lock(mutex_);
        value_.push_back(std::move(item));
        changed_.notify_all();
    }

    /// False when the value did not come to be wanted in time.
    [[nodiscard]] bool await(const std::function<bool(const T&)>& wanted, Duration patience = 60s) const {
        std::unique_lock lock(mutex_);
        // The value is checked before any waiting, so one that is already right returns at once.
        // `wanted` runs with the mutex held and must not call get(), set() or append() on the same
        // object.
        return changed_.wait_for(lock, patience, [&] { return wanted(value_); });
    }

private:
    // Mutable because get() and await() are const but still have to lock and wait.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    // Value-initialized, so flags start false, and optionals, strings and lists start empty.
    T value_{};
};

/// The payloads of the events of that name.
std::vector<Json> payloads_of(const std::vector<Event>& events, std::string_view name);

class HeadlessWindows final : public platform::Windows {
public:
    // The options stay as given to open(), while the state follows later actions, moves and
    // resizes.
    struct Window {
        platform::WindowOptions options;
        platform::WindowState state;
        std::vector<platform::WindowAction> actions;
    };

    /// Starts with one monitor of 1920 by 1080.
    HeadlessWindows();

    Status open(const platform::WindowOptions& options) override;
    std::optional<platform::WindowState> state(const std::string& label) override;
    void perform(const std::string& label, platform::WindowAction action) override;
    void move(const std::string& label, platform::Point outer_corner) override;
    void resize(const std::string& label, platform::Size inner) override;
    void start_drag(const std::string& label, std::optional<platform::Edge> edge) override;
    std::vector<platform::Monitor> monitors() override { return attached.get(); }
    // Gives the same list whichever window asks.
    std::vector<platform::Rect> foreign_windows(const std::string&) override { return foreign.get(); }
    std::optional<platform::Point> cursor_position() override { return cursor.get(); }
    // Messages to pages are dropped here, so a test can't read them back from the windows.
    void send(const std::optional<std::string>&, const std::string&, const Json&) override {}

    /// Throws when there is no such window.
    Window window(const std::string& label) const;
    std::vector<std::string> labels() const;
    size_t times(const std::string& label, platform::WindowAction action) const;

    Shared<std::vector<platform::Monitor>> attached;
    Shared<std::vector<platform::Rect>> foreign;
    Shared<std::optional<platform::Point>> cursor;
    /// While it is set, no window can be opened.
    Shared<std::optional<std::string>> open_failure;

private:
    void request_close(const std::string& label);
    void destroy(const std::string& label);
    void change(const std::string& label, const std::function<void(Window&)>& edit);

    // Guards `windows_` alone; the Shared members lock themselves.
    mutable std::mutex mutex_;
    std::map<std::string, Window> windows_;
};

struct HeadlessTray final : platform::Tray {
    void show(platform::TrayContent given) override { content.set(std::move(given)); }
    // Stored as its opposite, so that a new desktop has a tray without being told.
    bool shown() const override { return !absent.get(); }
    /// Throws when there is no such item.
    platform::TrayItem item(std::string_view id) const;

    Shared<platform::TrayContent> content;
    /// A desktop with no tray.
    Shared<bool> absent;
};

struct HeadlessClipboard final : platform::Clipboard {
    Status write_secret(const Secret& secret) override;
    Status clear_if_holding(const Secret& secret) override;
    // Remembers only whether watching is on; no change to the clipboard's files is ever reported
    // from here.
    void watch_files(bool on) override { watching_files.set(on); }

    Shared<std::string> text;
    Shared<bool> watching_files;
};

struct HeadlessNotifications final : platform::Notifications {
    Status show(const std::string& title, const std::string& body) override;

    /// Each as "title: body".
    Shared<std::vector<std::string>> shown;
};

struct HeadlessDialogs final : platform::Dialogs {
    Result<std::vector<std::string>> choose_files(const platform::FileChoice& choice, std::stop_token) override {
        asked.append(choice);
        // The answer doesn't depend on what was asked, so a test sets `chosen` to suit the choice.
        // Until then it is an empty list.
        return chosen.get();
    }
    void show_error(const std::string& caption, const std::string& text) override {
        errors.append(caption + ": " + text);
    }

    Shared<std::vector<std::string>> chosen;
    Shared<std::vector<platform::FileChoice>> asked;
    Shared<std::vector<std::string>> errors;
};

struct HeadlessOpener final : platform::Opener {
    Status open_url(const std::string& url) override;
    // Links, opened paths and revealed paths share one list in call order, so a test sees what was
    // opened but not by which call.
    Status open_path(const fs::path& path) override { return open_url(path); }
    Status reveal(const fs::path& path) override { return open_url(path); }

    Shared<std::vector<std::string>> opened;
};

struct HeadlessVerifier final : platform::UserVerifier {
    // A set answer of false still means available: the user can be asked and will be refused.
    Result<bool> is_available(std::stop_token) override { return accepts.get().has_value(); }
    Result<bool> verify(platform::VerificationPurpose, std::stop_token) override;

    /// Unavailable while this is absent.
    Shared<std::optional<bool>> accepts;
};

struct HeadlessLoginItem final : platform::LoginItem {
    Result<platform::LoginItemState> read() override { return state.get(); }
    Status write(const std::string& program, const std::string& argument) override;
    Status approve() override;
    Status remove() override;

    Shared<platform::LoginItemState> state;
};

struct HeadlessPlatform {
    platform::DesktopServices services() {
        // The order must match that of DesktopServices.
        return {windows, tray, clipboard, notifications, dialogs, opener, verifier, login_item, session, tab_pages};
    }

    // The windows hold mutexes, so a HeadlessPlatform can be neither copied nor moved.
    HeadlessWindows windows;
    HeadlessTray tray;
    HeadlessClipboard clipboard;
    HeadlessNotifications notifications;
    HeadlessDialogs dialogs;
    HeadlessOpener opener;
    HeadlessVerifier verifier;
    HeadlessLoginItem login_item;
    platform::SessionSignals session;
    HeadlessTabPages tab_pages;
};

}  // namespace tavik::test
