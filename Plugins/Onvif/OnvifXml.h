// Namespace-aware reading of tinyxml2 elements, which know only prefixed names.
#pragma once

#include <tinyxml2.h>

#include <string>
#include <string_view>

namespace lu::onvif {

// Cameras choose their own prefixes, so elements are only ever matched by (namespace URI,
// local name); a prefix is resolved through the xmlns declarations of the element and its
// ancestors.

// A qualified name without its prefix ("tt:Name" -> "Name").
std::string_view LocalName(std::string_view qualified);

// The namespace URI bound to |prefix| ("" for the default namespace) where |element| stands;
// empty when nothing declares it.
std::string ResolvePrefix(const tinyxml2::XMLElement& element, std::string_view prefix);

// The namespace URI of |element|'s own name; empty when it has none.
std::string NamespaceOf(const tinyxml2::XMLElement& element);

// Whether |element| is named |local| in namespace |ns|.
bool IsNamed(const tinyxml2::XMLElement& element, const char* ns, std::string_view local);

// The first child element of |parent| named |local| in |ns|, or nullptr; |parent| may be null.
const tinyxml2::XMLElement* Child(const tinyxml2::XMLElement* parent, const char* ns,
                                  std::string_view local);

// The next sibling element after |element| named |local| in |ns|, or nullptr.
const tinyxml2::XMLElement* NextNamed(const tinyxml2::XMLElement* element, const char* ns,
                                      std::string_view local);

// |element|'s text with surrounding white space removed; empty for null or no text.
std::string TrimmedText(const tinyxml2::XMLElement* element);

}  // namespace lu::onvif
