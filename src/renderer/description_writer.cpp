/*
 * Builds the texts the renderer writes into its web root: the one-line device description with its
 * four service blocks, the redirect URL, the HTML page that refreshes to it, and that page's file
 * path. Each builder cuts its result to the matching size constant of the header.
 */
#include "renderer/description_writer.h"

#include <cstdio>

namespace renderer {
namespace {

// Escapes only &, < and >, which is enough for element text; quotes pass through unchanged.
std::string xmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// For the name "AVTransport" this yields the serviceType
// "urn:schemas-upnp-org:service:AVTransport:1", the SCPDURL "/AVTransport_scpd.xml" and the
// control URL "_urn:schemas-upnp-org:service:AVTransport_control". The gap text is placed between
// the child elements.
std::string serviceBlock(const char* name, const char* gap) {
    std::string g(gap);
    std::string type = std::string("urn:schemas-upnp-org:service:") + name;
    return "<service>" + g + "<serviceType>" + type + ":1</serviceType>" + g +
           "<serviceId>urn:upnp-org:serviceId:" + name + "</serviceId>" + g + "<SCPDURL>/" + name +
           "_scpd.xml</SCPDURL>" + g + "<controlURL>_" + type + "_control</controlURL>" + g +
           "<eventSubURL>_" + type + "_event</eventSubURL>" + g + "</service>";
}

// Keeps at most size - 1 characters, matching a C buffer of size bytes with its terminator.
std::string cut(std::string text, std::size_t size) {
    if (text.size() > size - 1) text.resize(size - 1);
    return text;
}

}  // namespace

std::string formatDeviceDescription(const DescriptionFields& fields) {
    const std::string s = "  ";
    // Escaped once, because the maker URL fills both manufacturerURL and modelURL.
    const std::string maker = xmlEscape(fields.makerUrl);
    std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + s +
        "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">" + s + "<specVersion>" + s + "<major>1</major>" +
        s + "<minor>0</minor>" + s + "</specVersion>" + s + "<device>" + s +
        "<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>" + s + "<friendlyName>" +
        xmlEscape(fields.friendlyName) + "</friendlyName>" + s + "<manufacturer>Tidewell</manufacturer>" + s +
        "<manufacturerURL>" + maker + "</manufacturerURL>" + s +
        "<modelDescription>Media Renderer device</modelDescription>" + s +
        "<modelName>Kavo Media Renderer</modelName>" + s + "<modelURL>" + maker + "</modelURL>" + s +
        "<UDN>uuid:" + fields.uuid + "</UDN>" + s + "<serviceList>" + s + serviceBlock("AVTransport", "  ") +
        s + serviceBlock("ConnectionManager", "  ") + s + serviceBlock("RenderingControl", "  ") + "\t" +
        serviceBlock("GeneralControl", "\t") + s + "</serviceList>" + s + "<presentationURL>/" +
        fields.pageName + ".html</presentationURL>" + s + "</device>" + s + "</root>";
    return cut(text, kDescriptionSize);
}

std::string formatPresentationTarget(const std::string& webConnectionHost, const std::string& serverAddress,
                                     unsigned short serverPort, const std::string& token,
                                     const std::string& friendlyName, const std::string& appId) {
    const std::string server = serverAddress + ":" + std::to_string(serverPort);
    const std::string host = webConnectionHost.empty() ? server : webConnectionHost;
    return cut("http://" + host + "/Remote?url=http://" + server + "&token=" + token +
                   "&name=" + friendlyName + "&appid=" + appId,
               kPresentationTargetSize);
}

std::string formatPresentationPage(const std::string& target) {
    char page[kPresentationPageSize];
    // snprintf cuts the page to 1023 characters, so a long target shortens the markup that follows
    // it.
    std::snprintf(
        page, sizeof page,
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\t<HTML>\t\t<HEAD>\t\t\t<META "
        "HTTP-EQUIV=\"CONTENT-TYPE\" CONTENT=\"TEXT/HTML; CHARSET=UTF-8\">\t\t\t<META "
        "HTTP-EQUIV=\"REFRESH\" CONTENT=\"0;URL=%s\"> "
        "\t\t\t<TITLE>Tidewell</TITLE>\t\t</HEAD>\t\t<BODY>\t\t\t<H3><P "
        "ID=FName>Loading...</P></H3></BODY></HTML>",
        target.c_str());
    return page;
}

std::string presentationPagePath(const std::string& token) {
    char path[kPresentationPathSize];
    // %.5s takes at most five token characters, so a token beginning "abcdef" gives
    // "./web/abcde.html"; a shorter token gives a shorter name.
    std::snprintf(path, sizeof path, "./web/%.5s.html", token.c_str());
    return path;
}

}  // namespace renderer
