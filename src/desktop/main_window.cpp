/*
 * Drives the single main window through the platform layer by its label, and leaves position and
 * size to the window memory. The window is created invisible. Presenting or recalling it always
 * deals with the placement first and visibility second, so that it does not jump in view.
 */
#include "desktop/main_window.h"

#include "base/product.h"

namespace tavik::desktop {
namespace {

using platform::WindowAction;

constexpr platform::Size initial_size{1440, 900};
constexpr platform::Size minimum_size{1100, 680};

}  // namespace

MainWindow::MainWindow(platform::Windows& windows, const platform::Tray& tray, const fs::path& app_data,
                       const Clock& clock, Scheduler& scheduler)
    : windows_(windows), tray_(tray), memory_(windows, main_label, minimum_size, app_data, clock, scheduler) {}

Status MainWindow::create() {
    return windows_.open({.label = main_label,
                          .title = std::string(product_name),
                          .size = initial_size,
                          .min_size = minimum_size,
                          .decorated = false,
                          .visible = false,
                          .guard_close = true});
}

void MainWindow::present(bool stays_hidden) {
    // Done before the early return, so the memory is set up for a window that stays hidden as
    // well.
    memory_.init_window_memory(stays_hidden);
    if (stays_hidden) return;
    perform(WindowAction::Show);
    perform(WindowAction::Focus);
    memory_.save_window_placement("启动显示后");
}

void MainWindow::put_away() {
    if (tray_shown()) return perform(WindowAction::Hide);
    // Shown, in case it was not: a window minimised before it shows waits hidden.
    perform(WindowAction::Minimize);
    perform(WindowAction::Show);
}

void MainWindow::recall(std::string_view reason) {
    recall_without_focus(reason);
    perform(WindowAction::Focus);
}

void MainWindow::recall_without_focus(std::string_view reason) {
    // Focus is left to recall(): the lock gate uses this half alone, to bring the window up
    // without taking the keyboard from another program.
    memory_.recall_placement_fix(reason);
    perform(WindowAction::Unminimize);
    perform(WindowAction::Show);
}

bool MainWindow::in_view() const {
    const auto state = windows_.state(main_label);
    // A window for which the platform gives no state counts as out of view.
    return state && state->in_view();
}

}  // namespace tavik::desktop
