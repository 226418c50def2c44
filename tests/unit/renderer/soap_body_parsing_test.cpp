// The XML parser that reads every SOAP body a control point sends: a CDATA section ends only at
// its end mark, so a character that is not XML inside one makes the body a syntax error instead
// of being skipped with the bytes after it (or, at the end of a body, of reading past it).
#include <gtest/gtest.h>
#include <upnp.h>

#include <string>

#include "renderer_fixture.h"

namespace renderer_test {
namespace {

std::string cdataText(const std::string& body) {
    IXML_Document* parsed = nullptr;
    if (ixmlParseBufferEx(body.c_str(), &parsed) != IXML_SUCCESS) return "<syntax error>";
    DocumentPtr document(parsed);
    IXML_Node* element = ixmlNode_getFirstChild(&document->n);
    IXML_Node* section = element ? ixmlNode_getFirstChild(element) : nullptr;
    const char* value = section ? ixmlNode_getNodeValue(section) : nullptr;
    return value ? value : "<no text>";
}

TEST(SoapBodyParsing, ACdataSectionEndsOnlyAtItsEndMark) {
    const struct {
        const char* body;
        const char* expected;
    } cases[] = {
        {"<a><![CDATA[x<y]]></a>", "x<y"},
        // A control character once ended the section with "ab" and skipped "\x01]]" unread.
        {"<a><![CDATA[ab\x01]]></a>", "<syntax error>"},
        {"<a><![CDATA[ab\x01zz]]></a>", "<syntax error>"},
        // At the very end of the body the skip went past the buffer's end.
        {"<a><![CDATA[ab\x02", "<syntax error>"},
        {"<a><![CDATA[ab", "<syntax error>"},
    };
    for (const auto& c : cases) EXPECT_EQ(cdataText(c.body), c.expected) << c.body;
}

}  // namespace
}  // namespace renderer_test
