#include "support/virtual_screen.h"

#include <sstream>

#include "base/text.h"
#include "support/eventually.h"
#include "support/results.h"

namespace tavik::test {
namespace {

constexpr auto patience = 60s;

bool machine_allows_sandboxes() {
    const auto trial =
        run_process({"bwrap", {"--unshare-user", "--unshare-pid", "--ro-bind", "/", "/", "--proc", "/proc", "true"}});
    return trial && trial->status.success();
}

/// The server keeps its screen in a file there, in the dump format; the file is what a person would see.
fs::path framebuffer_in(const TempHome& home) {
    must(create_private_folders(home / "screen"));
    return home / "screen" / "Xvfb_screen0";
}

/// Where a program that can't reach the server's abstract socket, as the engine's sandboxed page processes, finds it.
fs::path socket_file(const std::string& display) {
    return fs::path("/tmp/.X11-unix") / ("X" + display);
}

EnvironmentPairs environment_for(const std::string& display, const PrivateBus& bus, const TempHome& home) {
    must(create_private_folders(home / "run"));
    // Without a bus of its own, GLib would start one for the display that nobody ends.
    EnvironmentPairs environment{{"DISPLAY", ":" + display},
                                 {"HOME", home.path()},
                                 {"XDG_RUNTIME_DIR", home / "run"},
                                 {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                 // What the toolkit's dialogs remember stays with the test, with no settings service.
                                 {"GSETTINGS_BACKEND", "memory"},
                                 {"NO_AT_BRIDGE", "1"}};
    if (!machine_allows_sandboxes()) environment.emplace_back("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1");
    return environment;
}

/// The server's keyboard takes the keymap of the device that sent its last key, and tells every program when that
/// device changes. The first key that a test sends, through the test extension's own device, is such a change: the
/// window manager drops every key that it binds and takes each again, and a bound key that comes meanwhile (the
/// alt+F4 that closes a window) goes to the window in focus instead. One key sent before the manager starts makes
/// that change while nobody listens.
ChildProcess window_manager(const EnvironmentPairs& environment) {
    const auto keyed =
        must(run_process({.program = "xdotool", .args = {"key", "shift"}, .env = environment}, {.timeout = patience}));
    if (!keyed.status.success()) throw std::runtime_error("the screen took no key: " + keyed.err);
    return must(ChildProcess::start({.program = "openbox", .args = {"--startup", "echo ready"}, .env = environment},
                                    {.err = Stdio::Null}));
}

}  // namespace

Picture::Picture(const std::string& ppm) {
    std::istringstream in(ppm);
    std::string magic;
    int depth = 0;
    in >> magic >> width_ >> height_ >> depth;
    in.get();
    if (magic != "P6" || depth != 255) throw std::runtime_error(fmt::format("not a pixmap: {} {}", magic, depth));
    pixels_ = ppm.substr(static_cast<size_t>(in.tellg()));
}

Pixel Picture::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {0, 0, 0};
    const auto offset = (static_cast<size_t>(y) * width_ + x) * 3;
    return {static_cast<uint8_t>(pixels_[offset]), static_cast<uint8_t>(pixels_[offset + 1]),
            static_cast<uint8_t>(pixels_[offset + 2])};
}

VirtualScreen::VirtualScreen(const TempHome& home)
    : framebuffer_(framebuffer_in(home)),
      server_(must(ChildProcess::start({"Xvfb",
                                        {"-displayfd", "1", "-nolisten", "tcp", "-noreset", "-fbdir",
                                         framebuffer_.parent_path().native(), "-screen", "0", "1600x1000x24"}},
                                       {.err = Stdio::Null}))),
      display_(must(server_.output().read_line(patience)).value()),
      bus_(home, "screen-bus"),
      environment_(environment_for(display_, bus_, home)),
      manager_(window_manager(environment_)) {
    must(manager_.output().read_line(patience));
}

VirtualScreen::~VirtualScreen() {
    // Asked to end, the server gives its display up before it removes the display's socket file, and a server that
    // starts meanwhile takes the display and then loses its new file to that removal: the sandboxed page processes of
    // a test on it could not open it. The file goes first, while the display is still held, and the server is killed,
    // so that it removes nothing.
    std::error_code ignored;
    fs::remove(socket_file(display_), ignored);
    server_.kill();
}

ProcessResult VirtualScreen::run_whole(std::string program, std::vector<std::string> args) const {
    auto environment = environment_;
    environment.emplace_back("LC_ALL", "C.UTF-8");
    return run_process({.program = std::move(program), .args = std::move(args), .env = environment},
                       {.timeout = patience});
}

std::optional<std::string> VirtualScreen::run(std::string program, std::vector<std::string> args) const {
    const auto output = run_whole(std::move(program), std::move(args));
    return output && output->status.success() ? std::optional(output->out) : std::nullopt;
}

// Read from the server's file rather than asked of the server: a dump of the root window comes out black over the
// toolkit's bubbles, menus and dialogs, which the screen does show.
std::optional<std::string> VirtualScreen::picture() const {
    return run("sh", {"-c", "xwdtopnm < \"$0\" 2>/dev/null | pamdepth 255", framebuffer_.native()});
}

bool VirtualScreen::save_picture(const fs::path& png) const {
    return run("sh", {"-c", "xwdtopnm < \"$0\" 2>/dev/null | pnmtopng > \"$1\"", framebuffer_.native(), png.native()})
        .has_value();
}

std::vector<std::string> VirtualScreen::windows(std::vector<std::string> options) const {
    options.insert(options.begin(), "search");
    std::vector<std::string> ids;
    std::string failure;
    const auto answered = eventually(
        [&] {
            const auto output = run_whole("xdotool", options);
            if (!output) {
                failure = output.error().text;
                return false;
            }
            // A search that finds nothing ends with 1 and says nothing; one that an X error ended says why.
            if (!output->status.success() && !(output->status.code == 1 && output->err.empty())) {
                failure = output->err;
                return false;
            }
            for (const auto line : split_lines(output->out))
                if (const auto id = trim(line); !id.empty()) ids.emplace_back(id);
            return true;
        },
        patience);
    if (!answered) throw std::runtime_error("xdotool search never answered: " + failure);
    return ids;
}

std::optional<std::string> VirtualScreen::find_window(const std::string& title) const {
    const auto found = windows({"--onlyvisible", "--limit", "1", "--name", "^" + title + "$"});
    return found.empty() ? std::nullopt : std::optional(found.front());
}

std::string VirtualScreen::await_window(const std::string& title) const {
    std::optional<std::string> window;
    if (!eventually([&] { return (window = find_window(title)).has_value(); }))
        throw std::runtime_error("no window " + title);
    return *window;
}

std::optional<platform::Rect> VirtualScreen::area_if_there(const std::string& window) const {
    const auto text = run("xdotool", {"getwindowgeometry", "--shell", window});
    if (!text) return std::nullopt;
    platform::Rect area;
    std::sscanf(text->c_str(), "WINDOW=%*u X=%d Y=%d WIDTH=%d HEIGHT=%d", &area.x, &area.y, &area.width, &area.height);
    return area;
}

platform::Rect VirtualScreen::area_of(const std::string& window) const {
    return area_if_there(window).value();
}

}  // namespace tavik::test
