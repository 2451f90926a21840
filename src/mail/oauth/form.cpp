/*
 * Turns name and value pairs into a form body or query string and back, escaping each name and
 * value on its own so that the separators between them stay readable, and decodes URL-safe base64
 * through the standard decoder.
 */
#include "mail/oauth/form.h"

#include "base/encoding.h"
#include "base/text.h"

namespace tavik::mail {
namespace {

std::string form_escape(std::string_view text) {
    auto escaped = percent_encode(text, " ");
    std::ranges::replace(escaped, ' ', '+');
    return escaped;
}

std::string form_unescape(std::string_view text) {
    std::string spaced(text);
    // Must come before the decoding: a real plus arrives as %2B and would otherwise become a space
    // too.
    std::ranges::replace(spaced, '+', ' ');
    return percent_decode(spaced);
}

}  // namespace

std::string form_encode(const FormFields& fields) {
    std::string encoded;
    for (const auto& [name, value] : fields) {
        if (!encoded.empty()) encoded += '&';
        encoded += form_escape(name) + "=" + form_escape(value);
    }
    return encoded;
}

FormFields form_decode(std::string_view query) {
    FormFields fields;
    for (const auto pair : split(query, "&")) {
        if (pair.empty()) continue;
        // The first equals sign separates, so "a=b=c" gives the value "b=c".
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos) {
            fields.emplace_back(form_unescape(pair), "");
        } else {
            fields.emplace_back(form_unescape(pair.substr(0, equals)), form_unescape(pair.substr(equals + 1)));
        }
    }
    return fields;
}

Result<std::string> base64url_decode(std::string_view text) {
    std::string standard(text);
    while (standard.ends_with('=')) standard.pop_back();
    for (auto& c : standard) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    // Pads to a multiple of four: 43 characters get one sign, 44 none.
    standard.append((4 - standard.size() % 4) % 4, '=');
    return base64_decode(standard);
}

}  // namespace tavik::mail
