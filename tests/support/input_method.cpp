#include "support/input_method.h"

#include <iostream>

#include "base/files.h"
#include "support/eventually.h"
#include "support/results.h"

namespace tavik::test {
namespace {

EnvironmentPairs joined(EnvironmentPairs environment, const EnvironmentPairs& more) {
    environment.insert(environment.end(), more.begin(), more.end());
    return environment;
}

/// The daemon reads and writes its settings and what it learns in the test's home only, whatever the machine's own
/// environment says. Its temporary folder too: rime logs there, and at each start looks at every entry of it to
/// delete its older logs, which in the machine's own would be every other run's and their files.
EnvironmentPairs in_home(const TempHome& home, const EnvironmentPairs& screen) {
    must(create_private_folders(home / "tmp"));
    return joined(screen, {{"XDG_CONFIG_HOME", home / ".config"},
                           {"XDG_DATA_HOME", home / ".local/share"},
                           {"XDG_CACHE_HOME", home / ".cache"},
                           {"TMPDIR", home / "tmp"}});
}

/// Rime's user folder: the simplified luna pinyin as the only schema, and the left Shift as a switch to plain letters
/// and back, as the other methods take it, rather than letters held in the composition.
void settle_rime(const TempHome& home) {
    home.write(".config/ibus/rime/default.custom.yaml", R"(patch:
  schema_list:
    - schema: luna_pinyin_simp
  ascii_composer/switch_key/Shift_L: commit_code
)");
}

/// fcitx5's profile: plain letters first, as fcitx5 has it, and pinyin as the method that every input context starts
/// in; the left Shift switches between the two.
void settle_fcitx5(const TempHome& home) {
    home.write(".config/fcitx5/profile", R"([Groups/0]
Name=Default
Default Layout=us
DefaultIM=pinyin

[Groups/0/Items/0]
Name=keyboard-us
Layout=

[Groups/0/Items/1]
Name=pinyin
Layout=

[GroupOrder]
0=Default
)");
    home.write(".config/fcitx5/config", R"([Behavior]
ActiveByDefault=True
ShareInputState=No
ShowInputMethodInformation=False
)");
    home.write(".config/fcitx5/conf/pinyin.conf", R"(Prediction=False
CloudPinyinEnabled=False
)");
}

ChildProcess start_ibus(const std::string& address, const EnvironmentPairs& environment) {
    // No panel, and settings held in memory: the engine keeps its defaults, Chinese first and Shift to its ASCII
    // mode. The engine waits for a settings service without end, so one there must be.
    return must(ChildProcess::start({.program = "ibus-daemon",
                                     .args = {"--address", address, "--panel", "disable", "--emoji-extension",
                                              "disable", "--config", "/usr/libexec/ibus-memconf"},
                                     .env = joined(environment, {{"GSETTINGS_BACKEND", "memory"}})},
                                    {.out = Stdio::Null, .err = Stdio::Null}));
}

/// The engine chosen for every input context, which starts in it, once the daemon listens.
void choose_ibus_engine(std::string_view engine, const EnvironmentPairs& tools) {
    const auto chosen = [&] {
        // Its answer to the choice tells nothing; the engine it names after does.
        run_process({.program = "ibus", .args = {"engine", std::string(engine)}, .env = tools}, {.timeout = 10s});
        const auto now = run_process({.program = "ibus", .args = {"engine"}, .env = tools}, {.timeout = 10s});
        return now && now->status.success() && now->out == std::string(engine) + "\n";
    };
    if (!eventually(chosen)) throw std::runtime_error(fmt::format("IBus never took its {} engine", engine));
}

/// Rime builds its schemas into the user folder when it first starts, and composes nothing meanwhile; the time of the
/// build is the last it notes.
void await_rime_build(const TempHome& home) {
    const auto built = [&] {
        const auto user = read_file(home / ".config/ibus/rime/user.yaml");
        return user && user->find("last_build_time") != std::string::npos &&
               fs::exists(home / ".config/ibus/rime/build/luna_pinyin_simp.schema.yaml");
    };
    const auto start = std::chrono::steady_clock::now();
    if (!eventually(built, 60s)) throw std::runtime_error("rime never built its luna pinyin schema");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::cout << fmt::format("rime built its schema in {} ms\n", took.count());
}

/// Only what fcitx5 needs to take a program's keys over the bus and compose pinyin: no panel, no cloud, no other
/// frontends.
ChildProcess start_fcitx5(const EnvironmentPairs& environment) {
    return must(ChildProcess::start(
        {.program = "fcitx5",
         .args = {"--disable=all", "--enable=dbus,dbusfrontend,keyboard,pinyin,punctuation,pinyinhelper"},
         .env = environment},
        {.out = Stdio::Null, .err = Stdio::Null}));
}

PinyinMethod::Started start_method(const TempHome& home, const EnvironmentPairs& screen, PinyinEngine engine) {
    const auto daemon_environment = in_home(home, screen);
    if (engine == PinyinEngine::fcitx5_pinyin) {
        settle_fcitx5(home);
        auto daemon = start_fcitx5(daemon_environment);
        const auto listening = [&] {
            const auto owner = run_process(
                {.program = "gdbus",
                 .args = {"call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                          "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", "org.fcitx.Fcitx5"},
                 .env = daemon_environment},
                {.timeout = 10s});
            return owner && owner->status.success() && owner->out.starts_with("(true,");
        };
        if (!eventually(listening)) throw std::runtime_error("fcitx5 never took its name on the bus");
        return {std::move(daemon), {{"GTK_IM_MODULE", "fcitx"}}};
    }
    const auto address = "unix:path=" + (home / "ibus-socket").native();
    if (engine == PinyinEngine::ibus_rime) settle_rime(home);
    EnvironmentPairs environment{{"GTK_IM_MODULE", "ibus"}, {"IBUS_ADDRESS", address}};
    auto daemon = start_ibus(address, daemon_environment);
    choose_ibus_engine(engine == PinyinEngine::ibus_rime ? "rime" : "libpinyin", joined(screen, environment));
    if (engine == PinyinEngine::ibus_rime) await_rime_build(home);
    return {std::move(daemon), std::move(environment)};
}

}  // namespace

std::string_view name_of(PinyinEngine engine) {
    switch (engine) {
        case PinyinEngine::ibus_libpinyin:
            return "IBus and libpinyin";
        case PinyinEngine::ibus_rime:
            return "IBus and rime";
        case PinyinEngine::fcitx5_pinyin:
            return "fcitx5";
    }
    return "?";
}

PinyinMethod::PinyinMethod(const TempHome& home, const EnvironmentPairs& screen, PinyinEngine engine)
    : PinyinMethod(start_method(home, screen, engine)) {}

PinyinMethod::PinyinMethod(Started started)
    : daemon_(std::move(started.daemon)), environment_(std::move(started.environment)) {}

}  // namespace tavik::test
