#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace tavik {

/// An element of an XML document, as much of it as our readers need.
struct XmlElement {
    std::string local_name;  ///< Without a namespace prefix.
    /// The text of its first child node, when that is text; references are resolved.
    std::optional<std::string> first_text;
    std::vector<std::unique_ptr<XmlElement>> children;
    /// Names as written, in order.
    std::vector<std::pair<std::string, std::string>> attributes;

    std::optional<std::string> attribute(std::string_view name) const;

    /// The trimmed text of the first child of that name, none when that one has no text.
    std::optional<std::string> child_text(std::string_view name) const;
    /// The first element of that name below or at this one, in document order, whose trimmed text is not blank.
    std::optional<std::string> find_text(std::string_view name) const;
};

/// The root element of a well-formed document; a failure's text is the parser's message.
Result<std::unique_ptr<XmlElement>> parse_xml(std::string_view text);

/// Every element of that name, in document order.
std::vector<const XmlElement*> elements_named(const XmlElement& root, std::string_view name);

}  // namespace tavik
