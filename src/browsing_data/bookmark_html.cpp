#include "browsing_data/bookmark_html.h"

#include <charconv>
#include <set>

#include "base/encoding.h"
#include "base/text.h"
#include "browsing_data/icons.h"

namespace tavik::browsing_data {
namespace {

constexpr size_t longest_entity_name = 10;

std::optional<char32_t> entity_value(std::string_view name) {
    if (name == "amp") return U'&';
    if (name == "lt") return U'<';
    if (name == "gt") return U'>';
    if (name == "quot") return U'"';
    if (name == "apos" || name == "#39") return U'\'';
    if (name == "nbsp") return U'\u00a0';
    if (!name.starts_with('#') || name.size() < 2) return std::nullopt;
    int base = 10;
    auto digits = name.substr(1);
    if (digits[0] == 'x' || digits[0] == 'X') {
        base = 16;
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (base == 10 ? !is_ascii_digit(c) : !hex_digit_value(c)) return std::nullopt;
    }
    uint32_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return std::nullopt;
    return static_cast<char32_t>(value);
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

/// The attributes that the import reads; the others are passed over unkept, however many a tag has.
struct Attributes {
    std::string href;
    std::string add_date;
    std::string icon;
    std::string toolbar;

    std::string* slot(std::string_view name) {
        if (equals_ignoring_ascii_case(name, "href")) return &href;
        if (equals_ignoring_ascii_case(name, "add_date")) return &add_date;
        if (equals_ignoring_ascii_case(name, "icon")) return &icon;
        if (equals_ignoring_ascii_case(name, "personal_toolbar_folder")) return &toolbar;
        return nullptr;
    }
};

Attributes read_attributes(std::string_view content) {
    Attributes attributes;
    size_t at = 0;
    while (at < content.size() && !is_space(content[at])) ++at;  // the tag's name
    while (at < content.size()) {
        while (at < content.size() && is_space(content[at])) ++at;
        const size_t name_start = at;
        while (at < content.size() && !is_space(content[at]) && content[at] != '=') ++at;
        const auto name = content.substr(name_start, at - name_start);
        while (at < content.size() && is_space(content[at])) ++at;
        std::string_view value;
        if (at < content.size() && content[at] == '=') {
            ++at;
            while (at < content.size() && is_space(content[at])) ++at;
            if (at < content.size() && (content[at] == '"' || content[at] == '\'')) {
                const char quote = content[at++];
                const auto end = std::min(content.find(quote, at), content.size());
                value = content.substr(at, end - at);
                at = end < content.size() ? end + 1 : end;
            } else {
                const size_t start = at;
                while (at < content.size() && !is_space(content[at])) ++at;
                value = content.substr(start, at - start);
            }
        }
        if (name.empty()) {
            if (at == name_start) ++at;  // a lone "=" or quote: step over it
            continue;
        }
        if (auto* kept = attributes.slot(name)) *kept = decode_html_entities(value);
    }
    return attributes;
}

/// Where `needle`, lower-case ASCII, next stands in `text` in any letter case.
size_t find_ignoring_case(std::string_view text, std::string_view needle, size_t from) {
    while (true) {
        const auto at = text.find(needle.front(), from);
        if (at == std::string_view::npos) return at;
        if (equals_ignoring_ascii_case(text.substr(at, needle.size()), needle)) return at;
        from = at + 1;
    }
}

std::optional<int64_t> positive_date(const std::string& text) {
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
    return value;
}

/// One list being read: the file's top list, an anonymous one, or a folder's.
struct OpenList {
    bool folder = false;
    bool toolbar = false;
    std::string title;
    std::optional<int64_t> date;
    std::vector<BookmarkNode> nodes;
};

struct Header {
    std::string title;
    std::optional<int64_t> date;
    bool toolbar = false;
};

class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) { lists_.emplace_back(); }

    Result<ImportSource> run() {
        size_t at = 0;
        while (true) {
            const auto open = text_.find('<', at);
            if (open == std::string_view::npos) break;
            if (text_.substr(open).starts_with("<!--")) {
                const auto end = text_.find("-->", open + 4);
                at = end == std::string_view::npos ? text_.size() : end + 3;
                continue;
            }
            const auto close = text_.find('>', open);
            if (close == std::string_view::npos) break;
            const auto content = text_.substr(open + 1, close - open - 1);
            size_t name_end = 0;
            while (name_end < content.size() && !is_space(content[name_end])) ++name_end;
            const auto name = ascii_lower(content.substr(0, name_end));
            at = close + 1;
            if (name == "dl") {
                open_list();
            } else if (name == "/dl") {
                close_header();
                if (lists_.size() > 1) pop_list();
            } else if (name == "h3" || name == "a") {
                if (++items_ > most_imported_bookmarks) return too_many_bookmarks();
                at = read_item(name, content, close + 1);
            }
        }
        close_header();
        while (lists_.size() > 1) pop_list();
        source_.other = std::move(lists_.front().nodes);
        return std::move(source_);
    }

private:
    void open_list() {
        if (header_) {
            auto header = std::move(*header_);
            header_.reset();
            if (folder_depth_ >= deepest_bookmark_folder) {
                // Too deep for a folder of its own: its contents go into the folder that holds it.
                lists_.emplace_back();
                return;
            }
            ++folder_depth_;
            lists_.push_back(
                {.folder = true, .toolbar = header.toolbar, .title = std::move(header.title), .date = header.date});
            return;
        }
        if (!top_opened_) {
            top_opened_ = true;
            return;
        }
        lists_.emplace_back();
    }

    void close_header() {
        if (!header_) return;
        lists_.back().nodes.push_back({.folder = true, .name = std::move(header_->title), .date_added = header_->date});
        header_.reset();
    }

    void pop_list() {
        auto list = std::move(lists_.back());
        lists_.pop_back();
        auto& below = lists_.back().nodes;
        if (!list.folder) {
            std::move(list.nodes.begin(), list.nodes.end(), std::back_inserter(below));
            return;
        }
        --folder_depth_;
        if (list.toolbar && lists_.size() == 1) {
            std::move(list.nodes.begin(), list.nodes.end(), std::back_inserter(source_.bar));
            return;
        }
        below.push_back({.folder = true,
                         .name = std::move(list.title),
                         .date_added = list.date,
                         .children = std::move(list.nodes)});
    }

    /// The title runs to the closing tag; the scan goes on after it.
    size_t read_item(const std::string& name, std::string_view content, size_t after_tag) {
        const auto closing = find_ignoring_case(text_, name == "h3" ? "</h3" : "</a", after_tag);
        const auto title_end = closing == std::string::npos ? text_.size() : closing;
        auto title = decode_html_entities(trim(text_.substr(after_tag, title_end - after_tag)));
        size_t next = text_.size();
        if (closing != std::string::npos) {
            const auto end = text_.find('>', closing);
            next = end == std::string_view::npos ? text_.size() : end + 1;
        }
        auto attributes = read_attributes(content);
        const auto date = positive_date(attributes.add_date);
        close_header();
        if (name == "h3") {
            header_ = Header{std::move(title), date, equals_ignoring_ascii_case(attributes.toolbar, "true")};
        } else {
            keep_icon(attributes.href, attributes.icon);
            lists_.back().nodes.push_back(
                {.name = std::move(title), .url = std::move(attributes.href), .date_added = date});
        }
        return next;
    }

    void keep_icon(const std::string& href, const std::string& icon) {
        const auto value = trim(icon);
        const auto marker = value.find(";base64,");
        if (href.empty() || !value.starts_with("data:") || marker == std::string_view::npos) return;
        if (auto bytes = base64_decode(trim(value.substr(marker + 8)))) source_.icons.insert_or_assign(href, *bytes);
    }

    std::string_view text_;
    std::vector<OpenList> lists_;
    size_t items_ = 0;
    std::optional<Header> header_;
    bool top_opened_ = false;
    size_t folder_depth_ = 0;
    ImportSource source_;
};

class Writer {
public:
    Writer(const std::vector<Favorite>& favorites, const IconAddresses& icons) : icons_(icons) {
        for (const auto& favorite : favorites) children_[favorite.parent_id].push_back(&favorite);
        for (auto& [parent, list] : children_) {
            std::stable_sort(list.begin(), list.end(), [](const Favorite* a, const Favorite* b) {
                return std::tie(a->position, a->created_at) < std::tie(b->position, b->created_at);
            });
        }
    }

    std::string write(std::string_view bar_title, int64_t now) {
        out_ =
            "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
            "<!-- This is an automatically generated file.\n"
            "     It will be read and overwritten.\n"
            "     DO NOT EDIT! -->\n"
            "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
            "<TITLE>Bookmarks</TITLE>\n"
            "<H1>Bookmarks</H1>\n"
            "<DL><p>\n";
        line(1, fmt::format(R"(<DT><H3 ADD_DATE="{0}" LAST_MODIFIED="{0}" PERSONAL_TOOLBAR_FOLDER="true">{1}</H3>)",
                            now, escape_html_text(bar_title)));
        line(1, "<DL><p>");
        write_children(std::string(bar_root), 2);
        line(1, "</DL><p>");
        write_children(std::string(other_root), 1);
        out_ += "</DL><p>\n";
        return std::move(out_);
    }

private:
    void line(size_t depth, std::string_view text) {
        out_.append(depth * 4, ' ');
        out_ += text;
        out_ += '\n';
    }

    /// With a stack of its own: a deep tree costs no native stack. A folder is entered once, so a stored cycle ends.
    void write_children(const std::string& root, size_t depth) {
        struct Level {
            const std::vector<const Favorite*>* list;
            size_t next;
            size_t depth;
        };
        std::vector<Level> stack;
        auto enter = [&](const std::string& parent, size_t at) {
            auto found = children_.find(parent);
            if (found == children_.end() || !entered_.insert(parent).second) return false;
            stack.push_back({&found->second, 0, at});
            return true;
        };
        enter(root, depth);
        while (!stack.empty()) {
            auto& level = stack.back();
            if (level.next == level.list->size()) {
                const auto closed_depth = level.depth;
                stack.pop_back();
                if (!stack.empty()) line(closed_depth - 1, "</DL><p>");
                continue;
            }
            const auto* favorite = (*level.list)[level.next++];
            const auto at = level.depth;
            if (!favorite->is_folder()) {
                const auto* icon = icon_for_url(icons_, favorite->url);
                line(at, fmt::format(R"(<DT><A HREF="{}" ADD_DATE="{}"{}>{}</A>)", escape_html_attr(favorite->url),
                                     favorite->created_at,
                                     icon ? fmt::format(R"( ICON="{}")", escape_html_attr(*icon)) : "",
                                     escape_html_text(favorite->title)));
                continue;
            }
            line(at, fmt::format(R"(<DT><H3 ADD_DATE="{}" LAST_MODIFIED="{}">{}</H3>)", favorite->created_at,
                                 favorite->updated_at, escape_html_text(favorite->title)));
            line(at, "<DL><p>");
            if (!enter(favorite->id, at + 1)) line(at, "</DL><p>");
        }
    }

    const IconAddresses& icons_;
    std::map<std::string, std::vector<const Favorite*>> children_;
    std::set<std::string> entered_;
    std::string out_;
};

}  // namespace

std::string decode_html_entities(std::string_view text) {
    if (!contains(text, '&')) return std::string(text);
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        const auto amp = text.find('&', at);
        if (amp == std::string_view::npos) {
            out += text.substr(at);
            break;
        }
        out += text.substr(at, amp - at);
        const auto semi = text.find(';', amp + 1);
        std::optional<char32_t> value;
        if (semi != std::string_view::npos && semi - amp - 1 <= longest_entity_name) {
            value = entity_value(text.substr(amp + 1, semi - amp - 1));
        }
        if (!value) {
            out += '&';
            at = amp + 1;
            continue;
        }
        append_utf8(out, *value);
        at = semi + 1;
    }
    return out;
}

std::string escape_html_text(std::string_view text) {
    return replace_all(replace_all(replace_all(text, "&", "&amp;"), "<", "&lt;"), ">", "&gt;");
}

std::string escape_html_attr(std::string_view text) {
    return replace_all(escape_html_text(text), "\"", "&quot;");
}

Result<ImportSource> parse_bookmarks_html(std::string_view text) {
    return Scanner(text).run();
}

std::string bookmarks_html(const std::vector<Favorite>& favorites, const IconAddresses& icons,
                           std::string_view bar_title, int64_t now) {
    return Writer(favorites, icons).write(bar_title, now);
}

}  // namespace tavik::browsing_data
