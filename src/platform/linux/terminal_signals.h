#pragma once

#include <functional>

// The signals that a terminal sends its whole foreground group: Ctrl-C and a hang-up. The program and the processes
// that the engine starts are one group, and a Ctrl-C while the engine starts one would kill it before it said who it
// is, which the engine answers by ending the program. So the program takes them itself from its first step, and every
// thread made afterwards holds them back, as does whatever it starts but for the programs started for the person.
namespace tavik::platform {

/// First thing in `main`, before any thread: a thread that a library made before it takes the signals with the
/// program's handler, and every later one holds them back.
void hold_terminal_signals();

/// Calls `taken` on the main loop at the first of them. A second ends the program at once, one that is slow to leave.
void on_terminal_signal(std::function<void()> taken);

/// While it lasts, this thread takes the signals itself, with the program's handler, so that a program that it starts
/// for the person (an application for a file, the desktop's settings) holds none of them back.
class TerminalSignalsLetThrough {
public:
    TerminalSignalsLetThrough();
    ~TerminalSignalsLetThrough();
    TerminalSignalsLetThrough(const TerminalSignalsLetThrough&) = delete;
    TerminalSignalsLetThrough& operator=(const TerminalSignalsLetThrough&) = delete;
};

}  // namespace tavik::platform
