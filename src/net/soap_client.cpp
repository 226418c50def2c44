/*
 * Builds UPnP SOAP control requests and sends each over a connection of its own. A public call
 * goes through exchange, which connects and has composeSoapRequest build the request. The header
 * takes its service and action from callText, and the body comes from composeBody with the
 * arguments XML-escaped. exchange then sends the request and reads one answer into a
 * kSoapBufferSize buffer. soapGetAuthorization searches that answer for a <Token> element; the
 * other calls judge it with acceptedOrRefused. No state is kept between calls.
 */
#include "net/soap_client.h"

#include <cstdio>
#include <cstring>

#include "base/console_print.h"
#include "base/log_safe_text.h"
#include "net/field_extract.h"
#include "net/http_connect.h"
#include "net/http_reading.h"

namespace {

constexpr int kPartSize = 1024;  // header and body each at most 1023 characters

constexpr const char* kEnvelopeStart =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<s:Envelope s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n"
    "   <s:Body>\r\n";
constexpr const char* kEnvelopeEnd =
    "   </s:Body>\r\n"
    "</s:Envelope>";

struct CallText {
    const char* service;
    const char* action;
};

// Gives the service name used in the control path and the SOAPACTION header, and the action name.
// Stop and any value outside the enum both reach the final return.
CallText callText(SoapCall call) {
    switch (call) {
        case SoapCall::GetAuthorization:
            return {"ConnectionManager", "GetAuthorization"};
        case SoapCall::SetAuthorization:
            return {"ConnectionManager", "SetAuthorization"};
        case SoapCall::SetAVTransportURI:
            return {"AVTransport", "SetAVTransportURI"};
        case SoapCall::Stop:
            break;
    }
    return {"AVTransport", "Stop"};
}

// body must hold kPartSize characters, and a null first or second is sent as empty. Each escaped
// argument is limited to 1023 characters, then the whole body again to 1023, so with a long URI or
// metadata the envelope text is cut.
void composeBody(SoapCall call, const char* first, const char* second, char* body) {
    char a[kPartSize] = {};
    char b[kPartSize] = {};
    xmlEscape(first ? first : "", a, sizeof(a));
    xmlEscape(second ? second : "", b, sizeof(b));
    int n = 0;  // the texts are cut to the body buffer on purpose
    switch (call) {
        case SoapCall::GetAuthorization:
            n = std::snprintf(body, kPartSize,
                              "%s      <u:GetAuthorization "
                              "xmlns:u=\"urn:schemas-upnp-org:service:ConnectionManager:1\" />\r\n%s",
                              kEnvelopeStart, kEnvelopeEnd);
            break;
        case SoapCall::SetAuthorization:
            n = std::snprintf(body, kPartSize,
                              "%s      <u:SetAuthorization "
                              "xmlns:u=\"urn:schemas-upnp-org:service:ConnectionManager:1\">\r\n"
                              "         <Token>%s</Token>\r\n"
                              "         <Enable>1</Enable>\r\n"
                              "      </u:SetAuthorization>\r\n%s",
                              kEnvelopeStart, a, kEnvelopeEnd);
            break;
        case SoapCall::SetAVTransportURI:
            n = std::snprintf(
                body, kPartSize,
                "%s      <u:SetAVTransportURI xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">\r\n"
                "         <InstanceID>0</InstanceID>\r\n"
                "         <CurrentURI>%s</CurrentURI>\r\n"
                "         <CurrentURIMetaData>%s</CurrentURIMetaData>\r\n"
                "      </u:SetAVTransportURI>\r\n%s",
                kEnvelopeStart, a, b, kEnvelopeEnd);
            break;
        case SoapCall::Stop:
            n = std::snprintf(body, kPartSize,
                              "%s      <u:Stop xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">\r\n"
                              "         <InstanceID>0</InstanceID>\r\n"
                              "      </u:Stop>\r\n%s",
                              kEnvelopeStart, kEnvelopeEnd);
            break;
    }
    // A formatting error leaves an empty body, which then gives Content-Length 0.
    if (n < 0) body[0] = '\0';
}

// Sends the request and reads the answer with rule 1. -1 when the connection fails.
int exchange(SoapCall call, const char* ip, int port, const char* first, const char* second, char* answer,
             int* status) {
    // Only a failed connect returns -1; the send and read results are not checked. Callers start
    // with status 0 and a zeroed answer. If the read leaves them that way, acceptedOrRefused
    // reports kSoapRefused.
    int sock = connectSocket(ip, port);
    if (sock < 0) return -1;
    SocketCloser closer(sock);
    char request[kSoapBufferSize] = {};
    composeSoapRequest(call, ip, port, first, second, request, sizeof(request));
    sendText(sock, request);
    SocketByteSource source(sock);
    readLengthBounded(source, answer, kSoapBufferSize, status);
    return 0;
}

int acceptedOrRefused(const char* answer, int status) {
    // "Fault>" matches an opening or closing fault element under any namespace prefix. Example:
    // status 200 with an answer holding <s:Fault> gives kSoapRefused.
    const bool ok = status >= 200 && status < 300 && !std::strstr(answer, "Fault>");
    return ok ? 0 : kSoapRefused;
}

}  // namespace

void xmlEscape(const char* text, char* out, int outSize) {
    if (!out || outSize < 1) return;
    size_t len = 0;
    const size_t room = static_cast<size_t>(outSize - 1);
    // A null text gives an empty string.
    for (; text && *text; ++text) {
        const char* piece;
        char single[2] = {*text, '\0'};
        switch (*text) {
            case '<':
                piece = "&lt;";
                break;
            case '>':
                piece = "&gt;";
                break;
            case '&':
                piece = "&amp;";
                break;
            case '"':
                piece = "&quot;";
                break;
            default:
                piece = single;
        }
        const size_t n = std::strlen(piece);
        // An entity is copied whole or not at all, and the loop stops at the first piece that does
        // not fit. Example: outSize 4 and text "a&b" give room 3. "a" fits, "&amp;" would need 5
        // more, so the result is "a" and "b" is dropped as well.
        if (len + n > room) break;
        std::memcpy(out + len, piece, n);
        len += n;
    }
    out[len] = '\0';
}

int composeSoapRequest(SoapCall call, const char* ip, int port, const char* first, const char* second,
                       char* out, int outSize) {
    if (!out || outSize < 1) return 0;
    char body[kPartSize] = {};
    composeBody(call, first, second, body);
    const CallText t = callText(call);
    char header[kPartSize] = {};
    std::snprintf(header, sizeof(header),
                  "POST /_urn:schemas-upnp-org:service:%s_control HTTP/1.1\r\n"
                  "HOST: %s:%d\r\n"
                  "SOAPACTION: \"urn:schemas-upnp-org:service:%s:1#%s\"\r\n"
                  "CONTENT-TYPE: text/xml ; charset=\"utf-8\"\r\n"
                  "Content-Length: %d\r\n"
                  "\r\n",
                  t.service, ip ? ip : "", port, t.service, t.action, static_cast<int>(std::strlen(body)));
    int n = std::snprintf(out, static_cast<size_t>(outSize), "%s%s", header, body);
    // Returns the length actually written rather than snprintf's untruncated count.
    return n < 0 ? 0 : static_cast<int>(std::strlen(out));
}

int soapGetAuthorization(const char* ip, int port, char* token, int tokenSize) {
    if (!ip || !token || tokenSize < 1) return -1;
    char answer[kSoapBufferSize] = {};
    int status = 0;
    if (exchange(SoapCall::GetAuthorization, ip, port, nullptr, nullptr, answer, &status) != 0) return -1;
    char found[kSoapTokenSize] = {};
    // The HTTP status is not checked here: any answer returns 0, with an empty token when no
    // <Token> element is found.
    getXmlValue(answer, "<Token>", "</Token>", found, sizeof(found));
    // The token reaches the console only in masked form.
    consolePrint("token=[%s]", rill_masked(found).c_str());
    std::snprintf(token, static_cast<size_t>(tokenSize), "%s", found);
    return 0;
}

int soapSetAuthorization(const char* ip, int port, const char* token) {
    if (!ip || !token) return -1;
    char answer[kSoapBufferSize] = {};
    int status = 0;
    if (exchange(SoapCall::SetAuthorization, ip, port, token, nullptr, answer, &status) != 0) return -1;
    return acceptedOrRefused(answer, status);
}

int soapSetAVTransportURI(const char* ip, int port, const char* uri, const char* metadata) {
    // uri and metadata may be null; composeBody sends them as empty.
    if (!ip) return -1;
    char answer[kSoapBufferSize] = {};
    int status = 0;
    if (exchange(SoapCall::SetAVTransportURI, ip, port, uri, metadata, answer, &status) != 0) return -1;
    return acceptedOrRefused(answer, status);
}

int soapStop(const char* ip, int port) {
    if (!ip) return -1;
    char answer[kSoapBufferSize] = {};
    int status = 0;
    if (exchange(SoapCall::Stop, ip, port, nullptr, nullptr, answer, &status) != 0) return -1;
    return acceptedOrRefused(answer, status);
}
