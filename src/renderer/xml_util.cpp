/*
 * Finds the first element with a tag name under a document or element node and returns its first
 * child's text; the document overload only casts so both forms share one search.
 */
#include "renderer/xml_util.h"

namespace renderer {

std::optional<std::string> firstElementText(IXML_Node* node, const char* name) {
    if (node == nullptr || name == nullptr) return std::nullopt;
    IXML_NodeList* list = nullptr;
    if (ixmlNode_getNodeType(node) == eDOCUMENT_NODE) {
        list = ixmlDocument_getElementsByTagName(reinterpret_cast<IXML_Document*>(node), name);
    } else if (ixmlNode_getNodeType(node) == eELEMENT_NODE) {
        list = ixmlElement_getElementsByTagName(reinterpret_cast<IXML_Element*>(node), name);
    }
    if (list == nullptr) return std::nullopt;
    IXML_Node* element = ixmlNodeList_item(list, 0);
    // Freeing the list does not free its nodes, so element stays usable after this.
    ixmlNodeList_free(list);
    if (element == nullptr) return std::nullopt;
    IXML_Node* text = ixmlNode_getFirstChild(element);
    // Only the first child is read: an element whose first child is a comment or another element
    // gives "" even when text follows later.
    if (text == nullptr || ixmlNode_getNodeType(text) != eTEXT_NODE) return std::string();
    const DOMString value = ixmlNode_getNodeValue(text);
    return std::string(value != nullptr ? value : "");
}

std::optional<std::string> firstElementText(IXML_Document* document, const char* name) {
    return firstElementText(reinterpret_cast<IXML_Node*>(document), name);
}

}  // namespace renderer
