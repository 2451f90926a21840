#include "platform/linux/terminal_signals.h"

#include <glib-unix.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>

namespace tavik::platform {
namespace {

sigset_t terminal_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    return signals;
}

/// Written when a signal came; read on the main loop.
int signal_event = -1;
std::atomic<int> signals_taken = 0;

void take_signal(int signal) {
    if (signals_taken.fetch_add(1) > 0) _exit(128 + signal);
    const uint64_t one = 1;
    (void)!::write(signal_event, &one, sizeof one);
}

}  // namespace

void hold_terminal_signals() {
    signal_event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signal_event < 0) return;
    struct sigaction taking {};
    taking.sa_handler = take_signal;
    sigemptyset(&taking.sa_mask);
    taking.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGHUP}) sigaction(signal, &taking, nullptr);
    const auto signals = terminal_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void on_terminal_signal(std::function<void()> taken) {
    auto* heard = new std::function<void()>(std::move(taken));
    const GDestroyNotify forget = [](void* heard) { delete static_cast<std::function<void()>*>(heard); };
    if (signal_event < 0) {
        // Never held: the toolkit's own handling, once each.
        for (const int signal : {SIGINT, SIGHUP}) {
            g_unix_signal_add_full(
                G_PRIORITY_DEFAULT, signal,
                [](void* heard) -> gboolean {
                    (*static_cast<std::function<void()>*>(heard))();
                    return G_SOURCE_REMOVE;
                },
                new std::function<void()>(*heard), forget);
        }
        delete heard;
        return;
    }
    g_unix_fd_add_full(
        G_PRIORITY_DEFAULT, signal_event, G_IO_IN,
        [](int event, GIOCondition, void* heard) -> gboolean {
            uint64_t count = 0;
            if (::read(event, &count, sizeof count) != sizeof count) return G_SOURCE_CONTINUE;
            (*static_cast<std::function<void()>*>(heard))();
            return G_SOURCE_REMOVE;
        },
        heard, forget);
    // Where every thread holds them back, they wait here.
    const auto signals = terminal_signals();
    if (const int held = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK); held >= 0) {
        g_unix_fd_add(
            held, G_IO_IN,
            [](int held, GIOCondition, void*) -> gboolean {
                signalfd_siginfo taken{};
                if (::read(held, &taken, sizeof taken) == sizeof taken) take_signal(static_cast<int>(taken.ssi_signo));
                return G_SOURCE_CONTINUE;
            },
            nullptr);
    }
}

TerminalSignalsLetThrough::TerminalSignalsLetThrough() {
    const auto signals = terminal_signals();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

TerminalSignalsLetThrough::~TerminalSignalsLetThrough() {
    const auto signals = terminal_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

}  // namespace tavik::platform
