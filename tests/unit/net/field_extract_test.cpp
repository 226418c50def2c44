/*
 * Pins the edge rules of three extractors that copy a field value from raw answer text into a
 * caller buffer. getHeadValue returns an offset just past the end of the headers, while
 * getXmlValue and getJsonValue return 0 or -1. A value must be strictly shorter than the buffer to
 * leave room for the terminator, and a failure leaves the zeroed buffers here reading as empty.
 */
#include "net/field_extract.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char* const kAnswer =
    "HTTP/1.1 200 OK\r\nContent-Length: 42\r\nX-Empty: "
    "\r\n\r\n{\"success\":true,\"ip\":\"10.0.0.7\",\"port\":\"49153\"}";

// The result is the body's offset: for kAnswer, the index of \r\n\r\n plus 4. An empty header
// value still succeeds and yields an empty string.
TEST(FieldExtract, HeadValueReturnsHeaderLengthAndValue) {
    char out[16] = {};
    EXPECT_EQ(getHeadValue(kAnswer, "Content-Length: ", out, sizeof(out)),
              static_cast<int>(std::string(kAnswer).find("\r\n\r\n") + 4));
    EXPECT_STREQ(out, "42");

    char empty[4] = {};
    EXPECT_GE(getHeadValue(kAnswer, "X-Empty: ", empty, sizeof(empty)), 0);
    EXPECT_STREQ(empty, "");
}

// With no blank line, the offset is the \r\n ending the matched header plus 4, which is two
// characters into "More".
TEST(FieldExtract, HeadValueWithoutBlankLineCountsFromTheLineEnd) {
    const char* text = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nMore";
    char out[16] = {};
    EXPECT_EQ(getHeadValue(text, "Content-Length: ", out, sizeof(out)),
              static_cast<int>(std::string(text).find("\r\nMore")) + 4);
    EXPECT_STREQ(out, "7");
}

TEST(FieldExtract, HeadValueFailures) {
    char out[4] = {};
    EXPECT_EQ(getHeadValue(kAnswer, "Missing: ", out, sizeof(out)), -1);
    // A value needs its own \r\n. "1234" fails in a 4-byte buffer because no room is left for the
    // terminator, while "123" below fits.
    EXPECT_EQ(getHeadValue("Content-Length: 12", "Content-Length: ", out, sizeof(out)), -1);  // no line end
    EXPECT_EQ(getHeadValue("Content-Length: 1234\r\n", "Content-Length: ", out, sizeof(out)),
              -1);  // 4 >= size 4
    EXPECT_EQ(getHeadValue(nullptr, "a", out, sizeof(out)), -1);
    EXPECT_EQ(getHeadValue(kAnswer, nullptr, out, sizeof(out)), -1);
    EXPECT_EQ(getHeadValue(kAnswer, "Content-Length: ", nullptr, 4), -1);
    EXPECT_STREQ(out, "") << "a failed extraction leaves the cleared buffer alone";
    char fits[4] = {};
    EXPECT_GE(getHeadValue("Content-Length: 123\r\n", "Content-Length: ", fits, sizeof(fits)), 0);
    EXPECT_STREQ(fits, "123");
}

TEST(FieldExtract, XmlValueAtTheBufferEdge) {
    struct Case {
        const char* text;
        int size;
        int result;
        const char* value;
    };
    const Case cases[] = {
        {"<Token>abc</Token>", 4, 0, "abc"},                // 3 characters fit a 4-byte buffer
        {"<Token>abcd</Token>", 4, -1, ""},                 // 4 characters do not
        {"<Token>abc", 40, -1, ""},                         // no end marker
        {"abc</Token><Token>x", 40, -1, ""},                // end marker only before the start marker
        {"<Token></Token>", 40, 0, ""},                     // empty value
        {"x<Token>a</Token><Token>b</Token>", 40, 0, "a"},  // the first one counts
        {"no markers", 40, -1, ""},
    };
    for (const Case& c : cases) {
        char out[64] = {};
        EXPECT_EQ(getXmlValue(c.text, "<Token>", "</Token>", out, c.size), c.result) << c.text;
        EXPECT_STREQ(out, c.value) << c.text;
    }
}

TEST(FieldExtract, JsonValueAtTheBufferEdge) {
    struct Case {
        const char* text;
        const char* key;
        int size;
        int result;
        const char* value;
    };
    // The value runs from just after the key to the next double quote, so an unquoted value such
    // as true keeps its comma, and a value with no later quote fails. The key is matched exactly,
    // so a space after the colon misses it.
    const Case cases[] = {
        {"{\"ip\":\"1234567\"}", "\"ip\":\"", 8, 0, "1234567"},               // one shorter than the buffer
        {"{\"ip\":\"12345678\"}", "\"ip\":\"", 8, -1, ""},                    // exactly the buffer size
        {"{\"success\":true,\"result\":{}}", "\"success\":", 8, 0, "true,"},  // up to the next quote
        {"{\"success\":false,\"result\":{}}", "\"success\":", 8, 0, "false,"},
        {"{\"success\":true}", "\"success\":", 8, -1, ""},  // no quote after the value
        {"{\"ip\": \"1.2.3.4\"}", "\"ip\":\"", 8, -1, ""},  // the key is searched exactly
        {"{\"ip\":\"\"}", "\"ip\":\"", 8, 0, ""},
    };
    for (const Case& c : cases) {
        char out[64] = {};
        EXPECT_EQ(getJsonValue(c.text, c.key, out, c.size), c.result) << c.text;
        EXPECT_STREQ(out, c.value) << c.text;
    }
}

}  // namespace
