/*
 * Matches elements by namespace and local name on top of tinyxml2, which treats "tt:Name" as one
 * plain string. Child and NextNamed walk siblings and test each with IsNamed, which resolves the
 * prefix by climbing through the ancestors. Null elements are passed through as null or empty
 * text, so lookups can be chained and checked once at the end.
 */
#include "OnvifXml.h"

#include <cstring>

namespace lu::onvif {

namespace {

// Bound by every XML document without a declaration.
constexpr const char* kXmlNs = "http://www.w3.org/XML/1998/namespace";

std::string_view PrefixOf(std::string_view qualified) {
    const size_t colon = qualified.find(':');
    return colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
}

// The four characters XML counts as white space, independent of the locale, unlike isspace.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

std::string_view LocalName(std::string_view qualified) {
    const size_t colon = qualified.find(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

std::string ResolvePrefix(const tinyxml2::XMLElement& element, std::string_view prefix) {
    if (prefix == "xml") return kXmlNs;
    const std::string attribute = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
    // Climbs from the element outwards, so the nearest declaration wins over one further out.
    for (const tinyxml2::XMLNode* node = &element; node != nullptr; node = node->Parent()) {
        const tinyxml2::XMLElement* e = node->ToElement();
        if (e == nullptr) break;  // the document itself
        // An xmlns="" ends the search too and gives an empty URI, which is how XML cancels an
        // outer default namespace.
        if (const char* uri = e->Attribute(attribute.c_str())) return uri;
    }
    // An undeclared prefix looks the same as no namespace; neither matches a non-empty ns in
    // IsNamed.
    return std::string();
}

std::string NamespaceOf(const tinyxml2::XMLElement& element) {
    return ResolvePrefix(element, PrefixOf(element.Name()));
}

bool IsNamed(const tinyxml2::XMLElement& element, const char* ns, std::string_view local) {
    // The cheap comparison first: most siblings differ in their local name.
    return LocalName(element.Name()) == local && NamespaceOf(element) == ns;
}

const tinyxml2::XMLElement* Child(const tinyxml2::XMLElement* parent, const char* ns,
                                  std::string_view local) {
    if (parent == nullptr) return nullptr;
    for (const tinyxml2::XMLElement* e = parent->FirstChildElement(); e != nullptr;
         e = e->NextSiblingElement()) {
        if (IsNamed(*e, ns, local)) return e;
    }
    return nullptr;
}

const tinyxml2::XMLElement* NextNamed(const tinyxml2::XMLElement* element, const char* ns,
                                      std::string_view local) {
    if (element == nullptr) return nullptr;
    for (const tinyxml2::XMLElement* e = element->NextSiblingElement(); e != nullptr;
         e = e->NextSiblingElement()) {
        if (IsNamed(*e, ns, local)) return e;
    }
    return nullptr;
}

std::string TrimmedText(const tinyxml2::XMLElement* element) {
    // GetText gives null when a child element comes before the text, so such an element reads as
    // empty.
    const char* text = element != nullptr ? element->GetText() : nullptr;
    if (text == nullptr) return std::string();
    std::string_view view(text, std::strlen(text));
    while (!view.empty() && IsSpace(view.front())) view.remove_prefix(1);
    while (!view.empty() && IsSpace(view.back())) view.remove_suffix(1);
    // Returns a copy, because the view points into the document's own memory.
    return std::string(view);
}

}  // namespace lu::onvif
