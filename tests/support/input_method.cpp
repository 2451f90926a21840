#include "support/input_method.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <ranges>

#include "base/files.h"
#include "support/eventually.h"
#include "support/private_bus.h"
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

/// Rime's user folder: the simplified luna pinyin as the only schema, and the left Shift as a switch to plain letters
/// and back, as the other methods take it, rather than letters held in the composition.
void settle_rime(const fs::path& user_folder) {
    must(create_private_folders(user_folder));
    must(write_file_atomically(user_folder / "default.custom.yaml", R"(patch:
  schema_list:
    - schema: luna_pinyin_simp
  ascii_composer/switch_key/Shift_L: commit_code
)"));
}

const fs::path rime_shared_data = "/usr/share/rime-data";

fs::path rime_user_folder(const TempHome& home) {
    return home / ".config/ibus/rime";
}

/// Rime builds its schemas into the user folder when it first starts, and composes nothing meanwhile; the time of the
/// build is the last it notes.
void await_rime_build(const fs::path& user_folder) {
    const auto built = [&] {
        const auto user = read_file(user_folder / "user.yaml");
        return user && user->find("last_build_time") != std::string::npos &&
               fs::exists(user_folder / "build/luna_pinyin_simp.schema.yaml");
    };
    const auto start = std::chrono::steady_clock::now();
    if (!eventually(built, 60s)) throw std::runtime_error("rime never built its luna pinyin schema");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::cout << fmt::format("rime built its schema in {} ms\n", took.count());
}

/// The second of the build that rime notes in its user folder.
time_t rime_build_time(const fs::path& user_folder) {
    const auto user = must(read_file(user_folder / "user.yaml"));
    const auto at = user.find("last_build_time:");
    if (at == std::string::npos) throw std::runtime_error("rime noted no build time: " + user);
    return std::stoll(user.substr(at + std::string_view("last_build_time:").size()));
}

/// Each name in a folder, then the folder: a folder's time changes with each name made in it, so that names' times
/// are set before their folder's.
void bottom_up(const fs::path& folder, const std::function<void(const fs::path&)>& each) {
    std::vector<fs::path> inside;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) inside.push_back(entry.path());
    for (const auto& path : inside | std::views::reverse) each(path);
    each(folder);
}

/// Copies a folder with the times of what it holds. Rime builds again at a start when its user folder, or a settings
/// file in it, changed after the build that it noted, so a copy must keep their times as they were.
void copy_keeping_times(const fs::path& from, const fs::path& to) {
    must(create_private_folders(to.parent_path()));
    fs::copy(from, to, fs::copy_options::recursive);
    bottom_up(from, [&](const fs::path& path) {
        fs::last_write_time(to / path.lexically_relative(from), fs::last_write_time(path));
    });
}

/// Dates everything in a built user folder at its build's second, which is no later than the build: rime takes it
/// as it stands, whenever a copy of it starts.
void date_at_build(const fs::path& user_folder) {
    const auto second = rime_build_time(user_folder);
    const timespec build[2]{{second, 0}, {second, 0}};
    bottom_up(user_folder, [&](const fs::path& path) {
        if (utimensat(AT_FDCWD, path.c_str(), build, AT_SYMLINK_NOFOLLOW) != 0)
            throw std::runtime_error(fmt::format("can't date {}: {}", path.native(), std::strerror(errno)));
    });
}

/// Builds names by the data they were built from: a change to rime's shared data, or to its engine, is built anew.
std::string rime_data_stamp() {
    auto newest = fs::last_write_time(rime_shared_data);
    for (const auto& entry : fs::recursive_directory_iterator(rime_shared_data))
        newest = std::max(newest, entry.last_write_time());
    if (const auto engine = find_program("ibus-engine-rime")) newest = std::max(newest, fs::last_write_time(*engine));
    return fmt::format("{}", std::chrono::file_clock::to_sys(newest).time_since_epoch().count());
}

/// Where the builds of this build's tests are kept, beside its programs, for every run of them.
fs::path rime_builds_folder() {
    return program_path("rime-builds");
}

}  // namespace

fs::path rime_build_for_the_run() {
    const auto folder = rime_builds_folder() / rime_data_stamp();
    if (fs::exists(folder / "user.yaml")) return folder;
    must(create_private_folders(rime_builds_folder()));
    // Built in a home of its own, then moved into place whole: tests that start meanwhile, of this run or another
    // in the same build, see no half of it, and the first whole build stays.
    const TempHome home;
    const auto made = must(TempFolder::create_in(rime_builds_folder(), ".making"));
    settle_rime(rime_user_folder(home));
    {
        const PrivateBus bus(home, "bus");
        const auto daemon_environment =
            in_home(home, {{"HOME", home.path()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
        const auto address = "unix:path=" + (home / "ibus-socket").native();
        auto daemon = start_ibus(address, daemon_environment);
        choose_ibus_engine("rime", joined(daemon_environment, {{"IBUS_ADDRESS", address}}));
        await_rime_build(rime_user_folder(home));
    }
    const auto built = made.path() / "rime";
    must(create_private_folders(built));
    for (const auto* name : {"build", "default.custom.yaml", "installation.yaml", "user.yaml"})
        fs::copy(rime_user_folder(home) / name, built / name, fs::copy_options::recursive);
    date_at_build(built);
    if (auto moved = rename_new(built, folder); !moved && !fs::exists(folder / "user.yaml"))
        throw std::runtime_error(fmt::format("can't keep rime's build at {}: {}", folder.native(), moved.error().text));
    return folder;
}

namespace {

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
    // The run's build of rime's schema, taken as it stands: a start in a folder built before composes at once.
    if (engine == PinyinEngine::ibus_rime) copy_keeping_times(rime_build_for_the_run(), rime_user_folder(home));
    EnvironmentPairs environment{{"GTK_IM_MODULE", "ibus"}, {"IBUS_ADDRESS", address}};
    const auto* engine_name = engine == PinyinEngine::ibus_rime ? "rime" : "libpinyin";
    const auto start = std::chrono::steady_clock::now();
    auto daemon = start_ibus(address, daemon_environment);
    choose_ibus_engine(engine_name, joined(screen, environment));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::cout << fmt::format("IBus took its {} engine {} ms after its daemon started\n", engine_name, took.count());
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
