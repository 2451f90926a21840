#include "base/xml.h"

#include <expat.h>

#include "base/text.h"

namespace tavik {
namespace {

struct ParserDeleter {
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

struct Builder {
    std::unique_ptr<XmlElement> root;
    std::vector<XmlElement*> open;
    /// Whether text that comes now still belongs to the first child node of the innermost open element.
    bool text_may_grow = false;

    static void start(void* data, const XML_Char* name, const XML_Char** attributes) {
        auto& builder = *static_cast<Builder*>(data);
        std::string_view qualified(name);
        auto element = std::make_unique<XmlElement>();
        element->local_name = std::string(qualified.substr(qualified.find(':') + 1));
        for (auto** pair = attributes; pair && pair[0]; pair += 2) element->attributes.emplace_back(pair[0], pair[1]);
        auto* raw = element.get();
        if (builder.open.empty()) {
            builder.root = std::move(element);
        } else {
            builder.open.back()->children.push_back(std::move(element));
        }
        builder.open.push_back(raw);
        builder.text_may_grow = true;
    }

    static void end(void* data, const XML_Char*) {
        auto& builder = *static_cast<Builder*>(data);
        builder.open.pop_back();
        builder.text_may_grow = false;
    }

    static void text(void* data, const XML_Char* chars, int length) {
        auto& builder = *static_cast<Builder*>(data);
        if (builder.open.empty()) return;
        auto& element = *builder.open.back();
        if (!builder.text_may_grow || !element.children.empty()) return;
        if (!element.first_text) element.first_text.emplace();
        element.first_text->append(chars, static_cast<size_t>(length));
    }

    /// A comment or processing instruction is a node of its own, so text after it is not the first child.
    static void other_node(void* data) {
        auto& builder = *static_cast<Builder*>(data);
        builder.text_may_grow = false;
    }
};

void collect(const XmlElement& element, std::string_view name, std::vector<const XmlElement*>& found) {
    if (element.local_name == name) found.push_back(&element);
    for (const auto& child : element.children) collect(*child, name, found);
}

std::optional<std::string> trimmed_text(const XmlElement& element) {
    if (!element.first_text || is_blank(*element.first_text)) return std::nullopt;
    return std::string(trim(*element.first_text));
}

}  // namespace

std::optional<std::string> XmlElement::attribute(std::string_view name) const {
    const auto found = std::ranges::find(attributes, name, &std::pair<std::string, std::string>::first);
    if (found == attributes.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> XmlElement::child_text(std::string_view name) const {
    for (const auto& child : children) {
        if (child->local_name == name) return trimmed_text(*child);
    }
    return std::nullopt;
}

std::optional<std::string> XmlElement::find_text(std::string_view name) const {
    for (const auto* element : elements_named(*this, name)) {
        if (auto text = trimmed_text(*element)) return text;
    }
    return std::nullopt;
}

std::vector<const XmlElement*> elements_named(const XmlElement& root, std::string_view name) {
    std::vector<const XmlElement*> found;
    collect(root, name, found);
    return found;
}

Result<std::unique_ptr<XmlElement>> parse_xml(std::string_view text) {
    const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate("UTF-8"));
    if (!parser) return custom_error("XML 解析器创建失败");
    Builder builder;
    XML_SetUserData(parser.get(), &builder);
    XML_SetElementHandler(parser.get(), Builder::start, Builder::end);
    XML_SetCharacterDataHandler(parser.get(), Builder::text);
    XML_SetCommentHandler(parser.get(), [](void* data, const XML_Char*) { Builder::other_node(data); });
    XML_SetProcessingInstructionHandler(
        parser.get(), [](void* data, const XML_Char*, const XML_Char*) { Builder::other_node(data); });
    if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_ERROR) {
        return custom_error("{} (line {}, column {})", XML_ErrorString(XML_GetErrorCode(parser.get())),
                            XML_GetCurrentLineNumber(parser.get()), XML_GetCurrentColumnNumber(parser.get()));
    }
    if (!builder.root) return custom_error("no element found");
    return std::move(builder.root);
}

}  // namespace tavik
