// What a selection in a secret's field leaves on the desktop's primary selection, which every program on the desktop
// reads: selected with real clicks and keys in the password field of each dialog.

#include "program/typing_page.h"

namespace tavik::test {
namespace {

/// Typed into each secret field: one word, so that a double-click selects all of it.
constexpr std::string_view secret = "Zq7xSecretWord42";

/// A way a person selects text in the field that has the focus, as xdotool's arguments from the field's box.
struct Gesture {
    std::string_view name;
    std::function<std::vector<std::string>(const std::string& window, const Box& box)> keys;
    /// What the field holds once the selection is typed over with `x`.
    std::string_view typed_over;
};

const std::array gestures{
    Gesture{"a double-click",
            [](const std::string& window, const Box& box) -> std::vector<std::string> {
                return {"mousemove",
                        "--window",
                        window,
                        std::to_string(box.x + box.w / 2),
                        std::to_string(box.y + box.h / 2),
                        "click",
                        "--repeat",
                        "2",
                        "1"};
            },
            "x"},
    Gesture{"a drag",
            [](const std::string& window, const Box& box) -> std::vector<std::string> {
                const auto y = std::to_string(box.y + box.h / 2);
                // From before the text's start to well past its end.
                return {"mousemove",
                        "--window",
                        window,
                        std::to_string(box.x + 2),
                        y,
                        "mousedown",
                        "1",
                        "mousemove",
                        "--window",
                        window,
                        std::to_string(box.x + box.w / 2),
                        y,
                        "mousemove",
                        "--window",
                        window,
                        std::to_string(box.x + box.w - 2),
                        y,
                        "mouseup",
                        "1"};
            },
            "x"},
    Gesture{"Shift+Left three times from the end",
            [](const std::string&, const Box&) -> std::vector<std::string> {
                return {"key", "End", "shift+Left", "shift+Left", "shift+Left"};
            },
            "Zq7xSecretWorx"},
    Gesture{"Shift+Right twice from the start",
            [](const std::string&, const Box&) -> std::vector<std::string> {
                return {"key", "Home", "shift+Right", "shift+Right"};
            },
            "x7xSecretWord42"},
    Gesture{"Ctrl+A",
            [](const std::string&, const Box&) -> std::vector<std::string> {
                return {"key", "ctrl+a"};
            },
            "x"},
};

class SecretSelection : public TypingPage {
protected:
    /// Every target of the primary selection and what it holds, a line each.
    std::string primary() const {
        std::string all;
        const auto targets = screen.run("xclip", {"-o", "-selection", "primary", "-t", "TARGETS"}).value_or("");
        for (const auto target : split(targets, "\n")) {
            if (target.empty() || target == "TARGETS" || target == "TIMESTAMP" || target == "MULTIPLE") continue;
            const auto held = screen.run("xclip", {"-o", "-selection", "primary", "-t", std::string(target)});
            all += fmt::format("{}: {}\n", target, held.value_or(""));
        }
        return all;
    }

    /// Puts a marker of the test's own on the primary selection, which a selection in the page then replaces.
    void mark_primary() const { screen.run("sh", {"-c", "printf marker | xclip -i -selection primary"}); }
};

TEST_F(SecretSelection, NoGestureInASecretsFieldPutsTheSecretOnThePrimarySelection) {
    for (const auto& dialog : dialogs) {
        act(fmt::format("{}; await grown('settled'); ''", dialog.open));
        const auto count = act(R"(window.secrets = [...last('.ant-modal', () => true).querySelectorAll(
                'input[type=password]')]; String(window.secrets.length))");
        ASSERT_GE(std::stoi(count), 1) << dialog.name;
        const auto field = std::string("window.secrets[0]");
        for (const auto& gesture : gestures) {
            const auto what = fmt::format("{}, {}", dialog.name, gesture.name);
            act(fmt::format(R"(const input = {};
                Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), 'value').set.call(input, '{}');
                input.dispatchEvent(new Event('input', {{ bubbles: true }}));
                input.focus(); input.setSelectionRange(0, 0); '')",
                            field, secret));
            mark_primary();
            auto args = gesture.keys(main, box_of(field));
            args.insert(args.begin(), {"windowactivate", "--sync", main});
            xdotool(std::move(args));
            // The page has made its selection once the primary selection holds something other than the marker.
            std::string held;
            ASSERT_TRUE(eventually([&] {
                held = primary();
                return !held.empty() && held.find("marker") == std::string::npos;
            })) << what
                << ": nothing selected, " << held;
            EXPECT_EQ(held.find(secret), std::string::npos) << what << ":\n" << held;
            // Nor, as text, any stretch of it longer than two letters.
            const auto text = screen.run("xclip", {"-o", "-selection", "primary"}).value_or("");
            for (size_t at = 0; at + 3 <= secret.size(); ++at)
                EXPECT_EQ(text.find(secret.substr(at, 3)), std::string::npos) << what << ": " << text;
            std::cout << fmt::format("{}: {} bytes in every target, its text {}\n", what, held.size(), text);
            // What the person selected is typed over as in any field.
            xdotool({"type", "x"});
            EXPECT_TRUE(eventually([&] { return act(field + ".value") == gesture.typed_over; }))
                << what << ": " << act(field + ".value");
        }
        act(fmt::format("{}.value = ''; ''", field));
        close_dialog();
    }
}

}  // namespace
}  // namespace tavik::test
