/*
 * Splits a URL into normalised parts and writes them back as text. A `Parser` lives for one parse:
 * it cuts the fragment and query off the end and the scheme off the front, then reads host and
 * path from what is left in `rest_`, filling `url_` as it goes. With a base, a relative reference
 * starts from a copy of the base's parts. The scheme must be settled first, because it decides
 * which slashes count, how the host is read and what is escaped.
 */
#include "net/url.h"

#include <algorithm>

#include "base/text.h"
#include "net/url_host.h"

namespace tavik::net {
namespace {

// Each set lists only printable characters, since `escape_url_part` escapes control and non-ASCII
// bytes in any case. None contains "%", so escapes already in the input are not escaped twice.
constexpr std::string_view escaped_in_fragment = " \"<>`";
constexpr std::string_view escaped_in_query = " \"#<>";
constexpr std::string_view escaped_in_special_query = " \"#<>'";
constexpr std::string_view escaped_in_path = " \"#<>?`{}";
constexpr std::string_view escaped_in_userinfo = " \"#<>?`{}/:;=@[\\]^|";

// Also decides, through `is_special`, which schemes get the special rules; "file" is added there
// because it has no port.
std::optional<uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

std::string cleaned(std::string_view input) {
    const auto is_padding = [](unsigned char c) { return c <= ' '; };
    while (!input.empty() && is_padding(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_padding(input.back())) input.remove_suffix(1);
    auto text = to_utf8_lossy(input);
    std::erase_if(text, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
    return text;
}

/// Cuts off and returns what follows the first `mark`.
std::optional<std::string_view> take_tail(std::string_view& text, std::string_view mark) {
    const auto sides = split_once(text, mark);
    if (!sides) return std::nullopt;
    text = sides->first;
    return sides->second;
}

std::optional<std::string> take_scheme(std::string_view& text) {
    const auto sides = split_once(text, ":");
    // A hit means that `text` holds at least the colon, so `front` is valid. On failure `text`
    // stays whole and is read as a relative reference.
    if (!sides || !is_ascii_alpha(text.front())) return std::nullopt;
    if (!made_of_alnum(sides->first, "+-.")) return std::nullopt;
    text = sides->second;
    return ascii_lower(sides->first);
}

/// "C:" or "C|", which a file URL's path keeps as its root on every system.
bool is_drive(std::string_view segment) {
    return segment.size() == 2 && is_ascii_alpha(segment[0]) && contains(":|", segment[1]);
}

std::string_view first_segment(std::string_view path) {
    return path.substr(0, path.find_first_of("/\\"));
}

}  // namespace

class Url::Parser {
public:
    Parser(const Url* base, bool keep_dot_segments) : base_(base), keep_dot_segments_(keep_dot_segments) {}

    Result<Url> parse(std::string_view input) {
        const auto text = cleaned(input);
        // `rest_`, `query` and `fragment` are views into `text`, which therefore has to live until
        // the parts have been copied into `url_`.
        rest_ = text;
        // The fragment goes first, as a "?" after the "#" belongs to it: "a#b?c" has the fragment
        // "b?c" and no query.
        const auto fragment = take_tail(rest_, "#");
        const auto query = take_tail(rest_, "?");
        if (const auto scheme = take_scheme(rest_)) {
            url_.scheme_ = *scheme;
            // A reference that names its scheme stays relative only if the base has the same
            // special scheme: "http:x" against an http base is relative, while "mailto:x" drops
            // the base.
            if (base_ && (base_->scheme_ != *scheme || !is_special())) base_ = nullptr;
        } else {
            const bool only_fragment = rest_.empty() && !query && fragment;
            // A base such as "mailto:a" has no segments to resolve against, so it accepts nothing
            // but a fragment. This also ensures that a base path that gets extended is empty or
            // starts with "/".
            if (!base_ || (!base_->host_ && !base_->path_.starts_with('/') && !only_fragment)) {
                return invalid_input("relative URL without a base");
            }
            url_.scheme_ = base_->scheme_;
        }
        TRY(is_file() ? read_file_location() : read_location());
        // Query and fragment are set after the location, because a relative reference overwrites
        // the whole of `url_` with the base.
        if (query) url_.query_ = escape_url_part(*query, is_special() ? escaped_in_special_query : escaped_in_query);
        if (fragment) url_.fragment_ = escape_url_part(*fragment, escaped_in_fragment);
        return std::move(url_);
    }

private:
    bool is_file() const { return url_.scheme_ == "file"; }
    bool is_special() const { return is_file() || default_port(url_.scheme_); }
    std::string_view slashes() const { return is_special() ? "/\\" : "/"; }
    size_t leading_slashes() const { return rest_.size() - strip_start(rest_, slashes()).size(); }

    std::string_view take_until_slash() {
        const auto taken = rest_.substr(0, rest_.find_first_of(slashes()));
        rest_.remove_prefix(taken.size());
        return taken;
    }

    Status read_location() {
        if (leading_slashes() >= 2 || (is_special() && !base_)) {
            rest_.remove_prefix(is_special() ? leading_slashes() : 2);
            TRY(read_authority(take_until_slash()));
            if (is_special() || !rest_.empty()) read_path();
        } else if (base_) {
            read_relative_to_base();
        } else if (leading_slashes() == 1) {
            read_path();
        } else {
            // This path is not split into segments, so dots in it keep their place.
            url_.path_ = escape_url_part(rest_, "");
        }
        return {};
    }

    Status read_file_location() {
        url_.host_ = "";
        if (leading_slashes() >= 2) {
            rest_.remove_prefix(2);
            const auto host = is_drive(first_segment(rest_)) ? "" : take_until_slash();
            if (!host.empty()) url_.host_ = TRY(parse_special_host(host));
            if (url_.host_ == "localhost") url_.host_ = "";
            read_path();
        } else if (base_) {
            read_relative_to_base();
        } else {
            read_path();
        }
        return {};
    }

    void read_relative_to_base() {
        // The copy includes login, host and port. With nothing left in `rest_`, the base's path
        // and query stay too, which is how "#top" keeps pointing at the same resource.
        url_ = *base_;
        url_.fragment_.reset();
        if (rest_.empty()) return;
        url_.query_.reset();
        if (is_file() && is_drive(first_segment(rest_.substr(leading_slashes())))) {
            url_.path_.clear();
        } else if (leading_slashes() == 1) {
            // A leading slash goes back to the root, but a drive is part of that root: "/b"
            // against "/C:/a" keeps the three characters "/C:" and gives "/C:/b".
            url_.path_.resize(starts_at_drive() ? 3 : 0);
        } else {
            drop_last_segment();
        }
        read_path();
    }

    Status read_authority(std::string_view authority) {
        std::string_view host = authority;
        // The last "@" ends the login, so in "a@b@h" the host is "h" and the user name is escaped
        // to "a%40b". `take_tail` shortens `sides->first` to the name, so the password has to be
        // read first.
        if (auto sides = rsplit_once(authority, "@")) {
            url_.password_ = escape_url_part(take_tail(sides->first, ":").value_or(""), escaped_in_userinfo);
            url_.username_ = escape_url_part(sides->first, escaped_in_userinfo);
            host = sides->second;
        }
        // For a bracketed address the search starts at the "]", or a colon inside "[::1]" would be
        // taken for the port's.
        const auto colon = host.find(':', host.starts_with('[') ? host.find(']') : 0);
        const auto port = colon == host.npos ? "" : host.substr(colon + 1);
        host = host.substr(0, colon);
        if (host.empty() && !authority.empty()) return invalid_input("empty host");
        url_.host_ = TRY(is_special() ? parse_special_host(host) : parse_opaque_host(host));

        if (port.empty()) return {};
        const auto number = parse_number<uint16_t>(port);
        // Requiring a leading digit refuses a sign, whatever `parse_number` accepts.
        if (!number || !is_ascii_digit(port.front())) return invalid_input("invalid port number");
        if (number != default_port(url_.scheme_)) url_.port_ = number;
        return {};
    }

    /// Appends the remaining segments to the path.
    void read_path() {
        if (leading_slashes() > 0) rest_.remove_prefix(1);
        for (;; rest_.remove_prefix(1)) {
            const auto segment = take_until_slash();
            // An escaped dot counts as a dot, so "%2E." also climbs. For "/a/b/../c" the path
            // grows to "/a/b", falls back to "/a" and ends as "/a/c".
            const auto dots = keep_dot_segments_ ? "" : replace_all(ascii_lower(segment), "%2e", ".");
            if (dots == "..") drop_last_segment();
            if (dots != "." && dots != "..") {
                append_segment(segment);
            } else if (rest_.empty()) {
                // Without this, a path ending in a dot segment would seem to name a file:
                // "/a/b/.." would become "/a".
                append_segment("");
            }
            if (rest_.empty()) return;
        }
    }

    void append_segment(std::string_view segment) {
        // Only the first segment of a file path can be a drive; "C|" is then written as "C:".
        const bool names_drive = is_file() && url_.path_.empty() && is_drive(segment);
        url_.path_ += "/" + (names_drive ? std::string{segment[0], ':'} : escape_url_part(segment, escaped_in_path));
    }

    bool starts_at_drive() const {
        return is_file() && !url_.path_.empty() && is_drive(first_segment(std::string_view(url_.path_).substr(1)));
    }

    void drop_last_segment() {
        // Climbing stops at an empty path or a bare drive such as "/C:". Any other path here
        // begins with "/", so `rfind` always finds one.
        if (url_.path_.empty() || (url_.path_.size() == 3 && starts_at_drive())) return;
        url_.path_.resize(url_.path_.rfind('/'));
    }

    const Url* base_;
    const bool keep_dot_segments_;
    std::string_view rest_;
    Url url_;
};

Result<Url> Url::parse(std::string_view text) {
    return Parser(nullptr, false).parse(text);
}

Result<Url> Url::parse_keeping_dot_segments(std::string_view text) {
    return Parser(nullptr, true).parse(text);
}

Result<Url> Url::join(std::string_view reference) const {
    return Parser(this, false).parse(reference);
}

std::optional<IpAddress> Url::ip() const {
    return IpAddress::parse(strip(host(), "[]"));
}

std::optional<uint16_t> Url::port_or_default() const {
    return port_ ? port_ : default_port(scheme_);
}

std::string Url::host_and_port() const {
    return port_ ? fmt::format("{}:{}", host(), *port_) : host();
}

std::string Url::origin() const {
    return fmt::format("{}://{}", scheme_, host_and_port());
}

std::string Url::href() const {
    auto text = scheme_ + ":";
    if (host_) {
        const auto userinfo = password_.empty() ? username_ : username_ + ":" + password_;
        text += fmt::format("//{}{}{}", userinfo, userinfo.empty() ? "" : "@", host_and_port());
    } else if (path_.starts_with("//")) {
        // When read back, the "." segment is dropped: "foo:/.//x" has the path "//x" again.
        text += "/.";  // Or the path would read as a host.
    }
    text += path_;
    if (query_) text += "?" + *query_;
    if (fragment_) text += "#" + *fragment_;
    return text;
}

Status validate_url_arg(std::string_view text) {
    // Parsing without a base is what makes a relative URL fail.
    TRY_OR(Url::parse(text), invalid_input("URL 无效: {}", error.text));
    return {};
}

}  // namespace tavik::net
