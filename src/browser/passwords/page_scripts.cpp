#include "browser/passwords/page_scripts.h"

#include <vector>

#include <fmt/format.h>

#include "platform/tab_pages.h"
#include "resources/pw_capture_js.h"
#include "resources/pw_code_fill_js.h"
#include "resources/pw_fill_js.h"
#include "resources/pw_fill_prelude_js.h"
#include "resources/pw_generated_fill_js.h"
#include "resources/pw_rules_probe_js.h"

namespace tavik::browser {
namespace {

/// The text as a JSON string literal, written straight into the script so that no other copy of a secret is made.
void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += fmt::format("\\u{:04x}", byte);
        } else {
            out += c;
        }
    }
    out += '"';
}

void append_literal(std::string& out, const std::optional<Secret>& value) {
    if (value) {
        append_quoted(out, value->expose());
    } else {
        out += "null";
    }
}

/// A value as a literal, or our own text as it stands.
struct Slot {
    std::string_view name;
    const std::optional<Secret>* value = nullptr;
    std::string_view raw;
};

/// Fills each slot of the template once, in one pass: a value that holds another slot's name stays as it is.
Secret fill_slots(std::string_view text, const std::vector<Slot>& slots) {
    std::string out;
    out.reserve(text.size() + 256);
    size_t at = 0;
    while (at < text.size()) {
        const Slot* next = nullptr;
        size_t next_at = std::string_view::npos;
        for (const auto& slot : slots) {
            const auto found = text.find(slot.name, at);
            if (found < next_at) {
                next_at = found;
                next = &slot;
            }
        }
        if (!next) {
            out.append(text.substr(at));
            break;
        }
        out.append(text.substr(at, next_at - at));
        if (next->value) {
            append_literal(out, *next->value);
        } else {
            out.append(next->raw);
        }
        at = next_at + next->name.size();
    }
    return Secret(std::move(out));
}

Secret wrapped(std::string_view test, const std::string& expected, const Secret& script) {
    std::string out = fmt::format("if({} === ", test);
    append_quoted(out, expected);
    out += ") { ";
    out += script.expose();
    out += " }";
    return Secret(std::move(out));
}

}  // namespace

std::string capture_script_text() {
    std::string text(resources::pw_capture_js());
    const auto at = text.find("__BINDING__");
    if (at != std::string::npos) text.replace(at, std::string_view("__BINDING__").size(), platform::capture_binding);
    return text;
}

Secret fill_script(const std::optional<Secret>& account, const std::optional<Secret>& password) {
    return fill_slots(
        resources::pw_fill_js(),
        {{"__PRELUDE__", nullptr, resources::pw_fill_prelude_js()}, {"__ACC__", &account}, {"__PWD__", &password}});
}

Secret generated_fill_script(const Secret& password) {
    const std::optional<Secret> value(password);
    return fill_slots(resources::pw_generated_fill_js(),
                      {{"__PRELUDE__", nullptr, resources::pw_fill_prelude_js()}, {"__PWD__", &value}});
}

Secret code_fill_script(const Secret& code) {
    const std::optional<Secret> value(code);
    return fill_slots(resources::pw_code_fill_js(),
                      {{"__PRELUDE__", nullptr, resources::pw_fill_prelude_js()}, {"__CODE__", &value}});
}

std::string rules_probe_script() {
    return std::string(resources::pw_rules_probe_js());
}

Secret address_guard(const std::string& address, const Secret& script) {
    return wrapped("location.href", address, script);
}

Secret origin_guard(const std::string& origin, const Secret& script) {
    return wrapped("location.origin", origin, script);
}

}  // namespace tavik::browser
