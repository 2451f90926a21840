#include "support/input_method.h"

#include "support/eventually.h"
#include "support/results.h"

namespace tavik::test {
namespace {

constexpr std::string_view engine = "libpinyin";

EnvironmentPairs joined(EnvironmentPairs environment, const EnvironmentPairs& more) {
    environment.insert(environment.end(), more.begin(), more.end());
    return environment;
}

}  // namespace

PinyinMethod::PinyinMethod(const TempHome& home, const EnvironmentPairs& screen)
    : address_("unix:path=" + (home / "ibus-socket").native()),
      // No panel, and settings held in memory: the engine keeps its defaults, Chinese first and Shift to its ASCII
      // mode. The engine waits for a settings service without end, so one there must be.
      daemon_(must(ChildProcess::start({.program = "ibus-daemon",
                                        .args = {"--address", address_, "--panel", "disable", "--emoji-extension",
                                                 "disable", "--config", "/usr/libexec/ibus-memconf"},
                                        .env = joined(screen, {{"GSETTINGS_BACKEND", "memory"}})},
                                       {.out = Stdio::Null, .err = Stdio::Null}))),
      environment_{{"GTK_IM_MODULE", "ibus"}, {"IBUS_ADDRESS", address_}} {
    const auto tools = joined(screen, environment_);
    // The daemon answers once it listens; the engine is chosen for every input context, which starts in it.
    const auto chosen = [&] {
        // Its answer to the choice tells nothing; the engine it names after does.
        run_process({.program = "ibus", .args = {"engine", std::string(engine)}, .env = tools}, {.timeout = 10s});
        const auto now = run_process({.program = "ibus", .args = {"engine"}, .env = tools}, {.timeout = 10s});
        return now && now->status.success() && now->out == std::string(engine) + "\n";
    };
    if (!eventually(chosen)) throw std::runtime_error("IBus never took its libpinyin engine");
}

}  // namespace tavik::test
