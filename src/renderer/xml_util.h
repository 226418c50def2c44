// Reading values out of ixml documents (SOAP requests and the device description).
#pragma once

#include <ixml.h>

#include <optional>
#include <string>

namespace renderer {

// Text of the first element with this tag name anywhere below node, in document order.
// An element without a text child gives ""; no such element gives nothing.
std::optional<std::string> firstElementText(IXML_Node* node, const char* name);
std::optional<std::string> firstElementText(IXML_Document* document, const char* name);

// Owns a parsed ixml document.
struct IxmlDocumentDeleter {
    void operator()(IXML_Document* document) const { ixmlDocument_free(document); }
};

}  // namespace renderer
