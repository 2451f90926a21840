/*
 * Turns GLib's default main loop while the program runs on a second thread. Work reaches the loop
 * through post and leaves it through announce, for a pool of one worker. That worker's first task
 * only sleeps, so announcements queue behind it until start_announcing ends the sleep.
 */
#include "platform/linux/main_loop.h"

#include "platform/linux/glib_handles.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace tavik::platform {
namespace {

// GLib hands a source to the loop's thread under locks of its own that ThreadSanitizer can't see; without these, the
// work that one thread posted looks unguarded where the loop runs it.
void handing_over([[maybe_unused]] void* work) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(work);
#endif
}

void taking_over([[maybe_unused]] void* work) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(work);
#endif
}

}  // namespace

MainLoop::MainLoop() {
    announcer_.spawn([this](std::stop_token stop) {
        // Stopping the pool ends the sleep too, even if announcements were never started.
        const EitherStop released(stop, held_back_.get_token());
        while (sleep_for(1h, released.token())) continue;
    });
}

void MainLoop::run(const std::function<void()>& program) {
    const Owned<GMainLoop, g_main_loop_unref> loop(g_main_loop_new(nullptr, false));
    const std::jthread thread([&] {
        set_thread_name("tavik-program");
        program();
        // Done while the loop still turns, since an announcement under way may be waiting in call
        // for the main thread.
        stop_announcing();
        // Posted, because a quit that came before g_main_loop_run had begun would be lost.
        post([&] { g_main_loop_quit(loop.get()); });
    });
    g_main_loop_run(loop.get());
}

void MainLoop::post(std::function<void()> work, Duration delay) {
    using Work = std::function<void()>;
    const GSourceFunc run_once = [](void* data) -> gboolean {
        taking_over(data);
        (*static_cast<Work*>(data))();
        return G_SOURCE_REMOVE;
    };
    const Owned<GSource, g_source_unref> source(delay > 0ms ? g_timeout_source_new(delay.count())
                                                            : g_idle_source_new());
    // Idle sources rank below the toolkit's redrawing by default; at this priority a busy window
    // can't hold posted work back.
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    auto* handed = new Work(std::move(work));
    // GLib calls this when it drops the source, even one that never ran, so the work is freed
    // exactly once.
    g_source_set_callback(source.get(), run_once, handed, [](void* data) {
        taking_over(data);
        delete static_cast<Work*>(data);
    });
    // Must precede the attach, after which the loop may already have run and freed the work.
    handing_over(handed);
    g_source_attach(source.get(), nullptr);
}

void MainLoop::announce(std::function<void()> announcement) {
    announcer_.spawn([announcement = std::move(announcement)](std::stop_token stop) {
        if (!stop.stop_requested()) announcement();
    });
}

void MainLoop::start_announcing() {
    held_back_.request_stop();
}

void MainLoop::stop_announcing() {
    announcer_.stop();
}

}  // namespace tavik::platform
