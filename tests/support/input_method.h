#pragma once

#include "base/process.h"
#include "support/places.h"

namespace tavik::test {

/// The pinyin methods that people type through, each with the daemon and the toolkit module it comes with.
enum class PinyinEngine {
    /// IBus with its libpinyin engine.
    ibus_libpinyin,
    /// IBus with its rime engine and the simplified luna pinyin schema.
    ibus_rime,
    /// fcitx5 with its own pinyin engine.
    fcitx5_pinyin,
};

std::string_view name_of(PinyinEngine engine);

/// Rime's user folder with the schema built, which each test that types through rime copies and rime takes as it
/// stands: built once for the tests of this build and the data rime has, by the first that asks.
fs::path rime_build_for_the_run();

/// A real pinyin input method on a screen: its daemon, on the screen's session bus, with its settings in the test's
/// home alone and its pinyin engine chosen for every input context. The programs given `environment()` type through
/// it. Each composes the same pinyin into the same words every time: no cloud, no prediction, a fresh home.
class PinyinMethod {
public:
    /// `screen` is the environment of the screen it serves.
    PinyinMethod(const TempHome& home, const EnvironmentPairs& screen,
                 PinyinEngine engine = PinyinEngine::ibus_libpinyin);

    /// What a program joins to the screen's environment to type through the method.
    const EnvironmentPairs& environment() const { return environment_; }

    /// The daemon's process, which a test may stop and continue as a method that hangs.
    pid_t daemon_pid() const { return daemon_.pid(); }

    struct Started {
        ChildProcess daemon;
        /// What a program needs to type through it.
        EnvironmentPairs environment;
    };

private:
    explicit PinyinMethod(Started started);

    ChildProcess daemon_;
    EnvironmentPairs environment_;
};

}  // namespace tavik::test
