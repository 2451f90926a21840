/*
 * Edits TOML by cutting and inserting pieces of its text, so that comments, order and spacing
 * elsewhere survive. Scanner turns the text into sections and pairs with byte offsets; the
 * functions after it use those offsets to choose what to erase and where to insert. TomlDocument
 * builds a complete new text from them and passes it to adopt, which parses it before storing it.
 * The offsets hold for the scanned text alone, so after a change the text is scanned again.
 */
#include "mcp/clients/toml_document.h"

#include <toml++/toml.h>

#include "base/text.h"

namespace tavik::mcp {
namespace {

// Recurses through tables and arrays. A node of another kind than table, array or string leaves
// the value null, so its key is still present in the result.
Json plain_value(const toml::node& node) {
    Json value;
    if (const auto* table = node.as_table()) {
        value = Json::object();
        for (const auto& [key, content] : *table) value[std::string(key.str())] = plain_value(content);
    } else if (const auto* array = node.as_array()) {
        value = Json::array();
        for (const auto& element : *array) value.push_back(plain_value(element));
    } else if (const auto* text = node.as_string()) {
        value = text->get();
    }
    return value;
}

bool is_bare_key_char(char c) {
    return is_ascii_alnum(c) || c == '_' || c == '-';
}

/// JSON's escapes are TOML's too; only DEL needs one more.
std::string string_literal(const Json& text) {
    return replace_all(dump_json(text), "\x7f", "\\u007F");
}

// Quotes the keys that can't stand bare, the empty key among them: {"a", "b.c"} gives a."b.c",
// which keeps the dot inside the second key from splitting it.
std::string key_literal(std::span<const std::string> path) {
    std::vector<std::string> parts;
    for (const auto& key : path) {
        parts.push_back(!key.empty() && std::ranges::all_of(key, is_bare_key_char) ? key : string_literal(key));
    }
    return join(parts, ".");
}

// Objects nest as inline tables on one line: {"command": "x", "env": {"T": "y"}} gives { command =
// "x", env = { T = "y" } }.
std::string value_literal(const Json& value) {
    if (!value.is_object()) return string_literal(value);
    std::vector<std::string> pairs;
    for (const auto& pair : value.items()) {
        pairs.push_back(key_literal({&pair.key(), 1}) + " = " + value_literal(pair.value()));
    }
    return "{ " + join(pairs, ", ") + " }";
}

// A path counts as a prefix of itself, so a search for a key finds both its own definition and
// those below it.
bool begins_with(std::span<const std::string> path, std::span<const std::string> prefix) {
    return path.size() >= prefix.size() && std::ranges::equal(path.first(prefix.size()), prefix);
}

/// One `key = value`. Outside inline tables, `begin` and `end` take in its whole line.
struct Pair {
    TomlPath path;  ///< From the root.
    size_t begin, value_begin, value_end, end;
};

/// A place where pairs are written: the top of the file, the lines under a header, or a pair of braces.
struct Section {
    TomlPath path;
    bool is_inline = false;
    size_t begin = 0;
    size_t end = 0;  ///< After the last pair, or after the header or the opening brace.
    std::vector<Pair> pairs;
};

/// Finds where things stand in a text that is known to be valid TOML.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    std::vector<Section> scan() {
        // Steps over the three bytes of a UTF-8 byte order mark, so that a pair inserted at the
        // top lands after it.
        if (text_.starts_with("\uFEFF")) at_ = 3;
        // The pairs before the first header belong to the root, whose path is empty. With no such
        // pairs its end stays at the top of the text.
        Section section{.begin = at_, .end = at_};
        while (at_ < text_.size()) {
            const auto line = at_;
            skip(" \t");
            if (peek() == '[') {
                sections_.push_back(std::move(section));
                // Takes both brackets of an array-of-tables header too, so each [[a]] becomes a
                // section of its own with the same path.
                skip("[");
                section = {.path = read_key({}), .begin = line};
                section.end = skip_line();
            } else if (contains("#\r\n", peek())) {
                skip_line();
            } else {
                // Reading the pair may push inline sections to sections_ first. They therefore
                // come before the section that holds them, an order that find_definition and
                // section_for have to allow for.
                auto& pair = section.pairs.emplace_back(read_pair(section.path));
                pair.begin = line;
                section.end = pair.end = skip_line();
            }
        }
        sections_.push_back(std::move(section));
        return std::move(sections_);
    }

private:
    // The end of the text reads as a line end, so callers need no test of their own before they
    // peek.
    char peek() const { return at_ < text_.size() ? text_[at_] : '\n'; }
    void skip(std::string_view any) { at_ = std::min(text_.find_first_not_of(any, at_), text_.size()); }
    void skip_to(std::string_view any) { at_ = std::min(text_.find_first_of(any, at_), text_.size()); }

    size_t skip_line() {
        skip_to("\n");
        return at_ = std::min(at_ + 1, text_.size());
    }

    // Passes a string in any of TOML's four forms. A backslash hides the next character only
    // between double quotes, since literal strings have no escapes. An empty string works as well:
    // the fence is one quote, the loop stops at once and the closing quote is skipped below.
    void skip_string() {
        const char quote = peek();
        const std::string fence(text_.substr(at_).starts_with(std::string(3, quote)) ? 3 : 1, quote);
        at_ += fence.size();
        while (at_ < text_.size() && !text_.substr(at_).starts_with(fence))
            at_ += quote == '"' && peek() == '\\' ? 2 : 1;
        // A multi-line string may end in quotes of its own, right before the fence.
        skip({&quote, 1});
    }

    // Appends the dotted parts to the path it is given. Under [a], the key b."c.d" yields {a, b,
    // c.d}. Ends at the equals sign of a pair or the closing bracket of a header.
    TomlPath read_key(TomlPath path) {
        while (true) {
            skip(" \t");
            const auto begin = at_;
            const bool quoted = contains("\"'", peek());
            quoted ? skip_string() : skip_to(" \t.=]");
            const std::string spelled(text_.substr(begin, at_ - begin));
            // Lets the parser resolve the escapes of a quoted key, so that two spellings of one
            // key compare equal.
            path.push_back(quoted ? toml::parse("key = " + spelled)["key"].value_or(spelled) : spelled);
            skip(" \t");
            if (peek() != '.') return path;
            ++at_;
        }
    }

    Pair read_pair(const TomlPath& table) {
        Pair pair{.begin = at_};
        pair.path = read_key(table);
        skip("= \t");
        pair.value_begin = at_;
        peek() == '{' ? read_inline_table(pair.path) : skip_value();
        pair.end = pair.value_end = at_;
        return pair;
    }

    void read_inline_table(const TomlPath& path) {
        // The initializers run in order: begin is the brace itself, and end the position after it,
        // where the first pair of an empty table would go.
        Section section{.path = path, .is_inline = true, .begin = at_, .end = ++at_};
        for (skip(" \t"); at_ < text_.size() && peek() != '}'; skip(", \t")) {
            section.end = section.pairs.emplace_back(read_pair(path)).end;
        }
        ++at_;
        sections_.push_back(std::move(section));
    }

    void skip_value() {
        if (contains("\"'", peek())) return skip_string();
        if (peek() == '[') return skip_array();
        // A bare value may hold spaces, as a date with a time does, so it runs up to a comma,
        // brace, comment or line end, and trailing blanks are then given back. In "a = 1  # x" the
        // value ends right after the 1.
        skip_to(",}#\r\n");
        at_ = strip_end(text_.substr(0, at_), " \t").size();
    }

    // Counts brackets outside strings and comments: [1, [2]] takes the depth through 1, 2, 1 and
    // 0. Inline tables within an array get no section, so their keys can't be reached by a path.
    void skip_array() {
        int depth = 0;
        do {
            skip_to("[]#\"'");
            if (peek() == '#') {
                skip_line();
            } else if (contains("\"'", peek())) {
                skip_string();
            } else if (at_ < text_.size()) {
                depth += text_[at_++] == '[' ? 1 : -1;
            }
        } while (depth > 0 && at_ < text_.size());
    }

    const std::string_view text_;
    size_t at_ = 0;
    std::vector<Section> sections_;
};

/// The range that holds the pair, with one of its commas in an inline table.
std::pair<size_t, size_t> extent_of(const Section& section, size_t index) {
    const auto& pairs = section.pairs;
    // In { a = 1, b = 2, c = 3 }, removing b takes ", b = 2" and removing a takes "a = 1, ".
    // Either way the commas left still separate the remaining pairs.
    if (!section.is_inline || pairs.size() == 1) return {pairs[index].begin, pairs[index].end};
    if (index > 0) return {pairs[index - 1].end, pairs[index].end};
    return {pairs[0].begin, pairs[1].begin};
}

/// One piece of text that defines the key, or something below it.
std::optional<std::pair<size_t, size_t>> find_definition(std::string_view text, const TomlPath& path) {
    for (const auto& section : Scanner(text).scan()) {
        if (begins_with(section.path, path)) {
            // The pair that holds this inline table starts with the same path and is met in a
            // later section. Cutting there removes the key along with the braces.
            if (section.is_inline) continue;
            // The empty line that set the table off goes with it.
            const auto before = text.substr(0, section.begin);
            const size_t gap = before.ends_with("\n\r\n") ? 2 : before.ends_with("\n\n") ? 1 : 0;
            return std::pair(section.begin - gap, section.end);
        }
        for (size_t i = 0; i < section.pairs.size(); ++i) {
            if (begins_with(section.pairs[i].path, path)) return extent_of(section, i);
        }
    }
    return std::nullopt;
}

// A table may be spread over several headers and dotted keys, so one piece is cut per round. Each
// cut shifts the offsets behind it, hence the new search.
std::string without(std::string text, const TomlPath& path) {
    while (const auto range = find_definition(text, path)) text.erase(range->first, range->second - range->first);
    return text;
}

/// The one section in which TOML lets a key be added to the table; none if the table may still get a header.
std::optional<Section> section_for(std::string_view text, std::span<const std::string> table) {
    std::optional<Section> innermost;
    for (auto& section : Scanner(text).scan()) {
        // Keeps the deepest section that fits. Depth has to be compared, because an inline table
        // is listed before the shallower section around it.
        if (!begins_with(table, section.path) || (innermost && innermost->path.size() > section.path.size())) continue;
        const auto is_in_table = [&](const Pair& pair) { return begins_with(pair.path, table); };
        // For the table a.b, three places qualify: an inline table at a or a.b, the header [a.b],
        // or a section such as [a] that already holds b.x = 1. A table begun by dotted keys may
        // not be opened again by a header. If [a] says nothing of b, there is no match and [a.b]
        // can be written.
        if (section.is_inline || section.path.size() == table.size() ||
            std::ranges::any_of(section.pairs, is_in_table)) {
            innermost = std::move(section);
        }
    }
    return innermost;
}

// The path must hold at least one key, since its last one is split off from the table.
std::string with_new_pair(std::string text, std::span<const std::string> path, const std::string& literal) {
    const std::string line_end = contains(text, "\r\n") ? "\r\n" : "\n";
    const auto table = path.first(path.size() - 1);
    const auto section = section_for(text, table);
    // The key is spelled relative to its section: for a.b.c, that is b.c inside [a], but c under a
    // new header [a.b].
    const auto pair = key_literal(path.subspan(section ? section->path.size() : table.size())) + " = " + literal;
    // In an inline table the pair goes after the last one, turning { x = "1" } into { x = "1", y =
    // "2" }.
    if (section && section->is_inline) return text.insert(section->end, (section->pairs.empty() ? " " : ", ") + pair);

    const auto at = section ? section->end : text.size();
    // If the text before the insertion doesn't end its line, the line is ended first; otherwise
    // the new pair would run on from it.
    auto lines = at == 0 || text[at - 1] == '\n' ? "" : line_end;
    if (!section) lines += fmt::format("{}[{}]{}", is_blank(text) ? "" : line_end, key_literal(table), line_end);
    return text.insert(at, lines + pair + line_end);
}

}  // namespace

Result<TomlDocument> TomlDocument::parse(std::string text) {
    TomlDocument document;
    TRY(document.adopt(std::move(text)));
    return document;
}

Status TomlDocument::set(const TomlPath& path, const Json& value) {
    const auto literal = value_literal(value);
    // An existing pair has just its value replaced, so its key's spelling and a comment behind it
    // stay.
    for (const auto& section : Scanner(text_).scan()) {
        const auto pair = std::ranges::find(section.pairs, path, &Pair::path);
        if (pair == section.pairs.end()) continue;
        return adopt(text_.substr(0, pair->value_begin) + literal + text_.substr(pair->value_end));
    }
    // Without a pair of its own the key may still exist as a header or through dotted keys. Those
    // are cut first, since the new pair would define it twice.
    return adopt(with_new_pair(without(text_, path), path, literal));
}

Status TomlDocument::remove(const TomlPath& path) {
    return adopt(without(text_, path));
}

Status TomlDocument::adopt(std::string text) {
    try {
        // Both steps that can throw on this line run before value_ is assigned, and text_ follows
        // after that. A text that fails to parse leaves the two as they were and in step.
        value_ = plain_value(toml::parse(text));
    } catch (const toml::parse_error& error) {
        const auto& at = error.source().begin;
        return custom_error("{} at line {} column {}", error.description(), at.line, at.column);
    }
    text_ = std::move(text);
    return {};
}

}  // namespace tavik::mcp
