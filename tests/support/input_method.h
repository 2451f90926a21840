#pragma once

#include "base/process.h"
#include "support/places.h"

namespace tavik::test {

/// A real pinyin input method on a screen: an IBus daemon on the screen's session bus with its libpinyin engine
/// chosen, as most people who read the pages type. The programs given `environment()` type through it.
class PinyinMethod {
public:
    /// `screen` is the environment of the screen it serves.
    PinyinMethod(const TempHome& home, const EnvironmentPairs& screen);

    /// What a program joins to the screen's environment to type through the method.
    const EnvironmentPairs& environment() const { return environment_; }

    /// The daemon's process, which a test may stop and continue as a method that hangs.
    pid_t daemon_pid() const { return daemon_.pid(); }

private:
    std::string address_;
    ChildProcess daemon_;
    EnvironmentPairs environment_;
};

}  // namespace tavik::test
