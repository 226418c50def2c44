#include "net/soap_client.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<s:Envelope s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n"
    "   <s:Body>\r\n";
const std::string kTail = "   </s:Body>\r\n</s:Envelope>";

// Also checks that the returned count equals the length of the composed text.
std::string request(SoapCall call, const char* first = nullptr, const char* second = nullptr) {
    char out[kSoapBufferSize] = {};
    int n = composeSoapRequest(call, "192.168.1.100", 49153, first, second, out, sizeof(out));
    EXPECT_EQ(n, static_cast<int>(std::string(out).size()));
    return out;
}

// Field names keep the mixed case the composer writes, since every comparison is over the whole
// string.
std::string header(const char* service, const char* action, size_t length) {
    return std::string("POST /_urn:schemas-upnp-org:service:") + service +
           "_control HTTP/1.1\r\nHOST: 192.168.1.100:49153\r\nSOAPACTION: \"urn:schemas-upnp-org:service:" +
           service + ":1#" + action +
           "\"\r\nCONTENT-TYPE: text/xml ; charset=\"utf-8\"\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n";
}

TEST(SoapText, FixedBodiesByteForByte) {
    const std::string getAuth =
        kHead +
        "      <u:GetAuthorization xmlns:u=\"urn:schemas-upnp-org:service:ConnectionManager:1\" />\r\n" +
        kTail;
    const std::string stop = kHead +
                             "      <u:Stop xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">\r\n"
                             "         <InstanceID>0</InstanceID>\r\n"
                             "      </u:Stop>\r\n" +
                             kTail;
    // The lengths are asserted first, so a slip in the expected text shows up apart from a
    // mismatch in the composer.
    ASSERT_EQ(getAuth.size(), 295u);
    ASSERT_EQ(stop.size(), 329u);
    EXPECT_EQ(request(SoapCall::GetAuthorization),
              header("ConnectionManager", "GetAuthorization", 295) + getAuth);
    EXPECT_EQ(request(SoapCall::Stop), header("AVTransport", "Stop", 329) + stop);
}

TEST(SoapText, BodiesWithInsertedValues) {
    const std::string setAuth = kHead +
                                "      <u:SetAuthorization "
                                "xmlns:u=\"urn:schemas-upnp-org:service:ConnectionManager:1\">\r\n"
                                "         <Token>0d2a4f0c-1b3e</Token>\r\n"
                                "         <Enable>1</Enable>\r\n"
                                "      </u:SetAuthorization>\r\n" +
                                kTail;
    ASSERT_EQ(setAuth.size(), 390u);  // 13-character token
    EXPECT_EQ(request(SoapCall::SetAuthorization, "0d2a4f0c-1b3e"),
              header("ConnectionManager", "SetAuthorization", 390) + setAuth);

    const char* uri = "192.168.1.7:1988";
    const char* meta = "OS=Windows,metadata=object.item.webrtcp2p";
    const std::string setUri =
        kHead +
        "      <u:SetAVTransportURI xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">\r\n"
        "         <InstanceID>0</InstanceID>\r\n"
        "         <CurrentURI>192.168.1.7:1988</CurrentURI>\r\n"
        "         <CurrentURIMetaData>OS=Windows,metadata=object.item.webrtcp2p"
        "</CurrentURIMetaData>\r\n"
        "      </u:SetAVTransportURI>\r\n" +
        kTail;
    // The expected length grows by exactly the URI and metadata lengths.
    EXPECT_EQ(setUri.size(), 447u - 4 + std::strlen(uri) + std::strlen(meta));
    EXPECT_EQ(request(SoapCall::SetAVTransportURI, uri, meta),
              header("AVTransport", "SetAVTransportURI", setUri.size()) + setUri);
}

TEST(SoapText, InsertedValuesAreEscaped) {
    const std::string text = request(SoapCall::SetAuthorization, "a<b>&\"c'");
    // Angle brackets, ampersand and double quote become entities; the single quote is left as it
    // is.
    EXPECT_NE(text.find("<Token>a&lt;b&gt;&amp;&quot;c'</Token>"), std::string::npos);
    const size_t body = text.find("\r\n\r\n") + 4;
    EXPECT_NE(text.find("Content-Length: " + std::to_string(text.size() - body) + "\r\n"), std::string::npos)
        << "the length counts the escaped body";

    struct Case {
        const char* in;
        int size;
        const char* out;
    };
    const Case cases[] = {
        {"plain-token_13", 64, "plain-token_13"},
        {"&&", 64, "&amp;&amp;"},
        {"a&b", 6, "a"},  // never cut inside an entity
        {"a&b", 7, "a&amp;"},
        {"", 4, ""},
    };
    for (const Case& c : cases) {
        // The stale contents show that a terminator is written even when nothing is copied.
        char out[64] = "stale";
        xmlEscape(c.in, out, c.size);
        EXPECT_STREQ(out, c.out) << c.in;
    }
}

TEST(SoapText, OverlongValuesStayInsideTheBuffers) {
    const std::string huge(3000, '&');
    // 3000 ampersands escape to 15000 characters, far past what the body can hold.
    const std::string text = request(SoapCall::SetAVTransportURI, huge.c_str(), huge.c_str());
    EXPECT_LT(text.size(), static_cast<size_t>(kSoapBufferSize));
    const size_t body = text.find("\r\n\r\n") + 4;
    // The Content-Length matches the cut body, not the escaped input.
    EXPECT_EQ(text.size() - body, 1023u) << "the body is cut to 1023 characters";
    EXPECT_NE(text.find("Content-Length: 1023\r\n"), std::string::npos);
}

}  // namespace
