#include "mcp/clients/json_document.h"

#include "base/text.h"

namespace tavik::mcp {
namespace {

/// What becomes of one child of a container: it goes when there is no `after`.
struct Fate {
    const Json* before = nullptr;
    const Json* after = nullptr;
};

struct Addition {
    std::string label;  ///< The key and its colon; empty in an array.
    const Json* value;
};

struct Changes {
    std::vector<Fate> fates;
    std::vector<Addition> additions;
};

/// Nothing if the members that stay were reordered.
std::optional<Changes> object_changes(const Json5Span& span, const Json& before, const Json& after) {
    auto next = after.begin();
    for (const auto& kept : before.items()) {
        if (has_member(after, kept.key()) && (next++).key() != kept.key()) return std::nullopt;
    }
    Changes changes;
    for (; next != after.end(); ++next) changes.additions.push_back({dump_json(next.key()) + ": ", &*next});

    std::map<std::string_view, const Json5Span*> in_force;
    for (const auto& child : span.children) in_force[child.key] = &child;
    for (const auto& child : span.children) {
        const Json* old = &member(before, child.key);
        // The earlier of two equal keys has no effect, and is left as it is for as long as the key stays.
        const Json* wanted = in_force[child.key] == &child ? &member(after, child.key) : old;
        changes.fates.push_back({old, has_member(after, child.key) ? wanted : nullptr});
    }
    return changes;
}

Changes array_changes(const std::vector<Json>& before, const std::vector<Json>& after) {
    Changes changes;
    auto next = after.begin();
    for (auto old = before.begin(); old != before.end(); ++old) {
        const bool removed = next == after.end() || (*old != *next && before.end() - old > after.end() - next &&
                                                     std::find(old, before.end(), *next) != before.end());
        changes.fates.push_back({&*old, removed ? nullptr : &*next++});
    }
    for (; next != after.end(); ++next) changes.additions.push_back({"", &*next});
    return changes;
}

class Renderer {
public:
    Renderer(std::string_view text, const Json5Span& root)
        : text_(text), line_end_(contains(text, "\r\n") ? "\r\n" : "\n") {
        if (!root.children.empty()) step_ = indent_at(root.children.front().item_begin);
        if (step_.empty()) step_ = "  ";
    }

    std::string render(const Json5Span& span, const Json& before, const Json& after) const {
        if (before == after) return std::string(slice(span.begin, span.end));
        std::optional<Changes> changes;
        if (before.is_object() && after.is_object()) changes = object_changes(span, before, after);
        if (before.is_array() && after.is_array()) changes = array_changes(elements(before), elements(after));
        return changes ? render_container(span, *changes) : render_new(after, indent_at(span.begin));
    }

private:
    std::string_view slice(size_t begin, size_t end) const { return text_.substr(begin, end - begin); }

    /// The white space with which the line that holds this offset begins.
    std::string indent_at(size_t offset) const {
        const auto line = slice(text_.substr(0, offset).rfind('\n') + 1, offset);
        return std::string(line.substr(0, line.find_first_not_of(" \t")));
    }

    std::string render_new(const Json& value, const std::string& indent) const {
        const auto pretty = dump_json_pretty(value);
        std::vector<std::string> lines;
        for (const auto line : split_lines(pretty)) {
            const auto spaces = line.find_first_not_of(' ');
            auto& indented = lines.emplace_back();
            for (size_t level = 0; level < spaces / 2; ++level) indented += step_;
            indented += line.substr(spaces);
        }
        return join(lines, line_end_ + indent);
    }

    std::string render_container(const Json5Span& span, const Changes& changes) const {
        const bool trailing_comma = !span.children.empty() && span.children.back().comma;
        auto remaining = changes.additions.size() + std::ranges::count_if(changes.fates, &Fate::after);
        const auto separator = [&] { return --remaining > 0 || trailing_comma ? "," : ""; };

        std::string inside;
        size_t at = span.begin + 1;
        for (size_t i = 0; i < span.children.size(); ++i) {
            const auto& child = span.children[i];
            const auto& [before, after] = changes.fates[i];
            const auto lead = slice(at, child.item_begin);
            at = child.comma ? *child.comma + 1 : child.end;
            if (!after) {
                inside += lead_of_removed(lead, at);
                continue;
            }
            inside.append(lead).append(slice(child.item_begin, child.begin)).append(render(child, *before, *after));
            inside.append(slice(child.end, child.comma.value_or(child.end))).append(separator());
        }
        inside += slice(at, span.end - 1);
        if (!changes.additions.empty()) inside = with_additions(span, inside, changes.additions, separator);
        return text_[span.begin] + (is_blank(inside) ? "" : inside) + text_[span.end - 1];
    }

    /// Comments in front of a removed item stay. Its line goes, unless something else stands on it.
    std::string_view lead_of_removed(std::string_view lead, size_t item_end) const {
        const bool ends_line = is_blank(slice(item_end, text_.find('\n', item_end)));
        return ends_line || !contains(lead, '\n') ? trim_end(lead) : lead;
    }

    std::string with_additions(const Json5Span& span, std::string_view inside, const std::vector<Addition>& additions,
                               const std::function<const char*()>& separator) const {
        std::string text(trim_end(inside));
        const std::string closing_space(inside.substr(text.size()));
        const bool one_line = !text.empty() && !contains(inside, '\n');
        const auto outer = indent_at(span.begin);
        auto indent = span.children.empty() ? outer : indent_at(span.children.back().item_begin);
        if (indent == outer) indent += step_;

        for (const auto& [label, value] : additions) {
            text +=
                one_line ? " " + label + dump_json(*value) : line_end_ + indent + label + render_new(*value, indent);
            text += separator();
        }
        return text + (one_line || contains(closing_space, '\n') ? closing_space : line_end_ + outer);
    }

    const std::string_view text_;
    const std::string line_end_;
    std::string step_;
};

}  // namespace

Result<JsonDocument> JsonDocument::parse(std::string text) {
    auto parsed = TRY(parse_json5(text));
    return JsonDocument(std::move(text), std::move(parsed));
}

Result<std::string> JsonDocument::render() const {
    const auto& root = original_.span;
    auto text = text_;
    text.replace(root.begin, root.end - root.begin, Renderer(text_, root).render(root, original_.value, value));
    if (TRY(parse_json5(text)).value != value) return json_error("改写后的配置与预期不符，已中止写入（原文件未改动）");
    return text;
}

}  // namespace tavik::mcp
