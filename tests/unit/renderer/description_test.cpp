// The files written at the start: the device description and the presentation redirect.
#include <gtest/gtest.h>

#include "renderer/description_writer.h"
#include "renderer_fixture.h"

namespace renderer_test {
namespace {

// With an empty connection host the target starts with the device address and port, the page is a
// fixed HTML redirect to the target, and the page path is taken from the first five characters of
// the token.
TEST(PresentationPage, WrittenByteForByte) {
    const std::string target = renderer::formatPresentationTarget(
        "", "192.168.1.5", 49152, "0a1b2c3d-4e5f", "Lumacast", "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(target,
              "http://192.168.1.5:49152/Remote?url=http://192.168.1.5:49152&token=0a1b2c3d-4e5f&name=Lumacast"
              "&appid=0123456789abcdef0123456789abcdef");
    EXPECT_EQ(
        renderer::formatPresentationPage("http://h/Remote?x"),
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\t<HTML>\t\t<HEAD>\t\t\t<META "
        "HTTP-EQUIV=\"CONTENT-TYPE\" CONTENT=\"TEXT/HTML; CHARSET=UTF-8\">\t\t\t<META HTTP-EQUIV=\"REFRESH\" "
        "CONTENT=\"0;URL=http://h/Remote?x\"> \t\t\t<TITLE>Tidewell</TITLE>\t\t</HEAD>\t\t<BODY>\t\t\t<H3><P "
        "ID=FName>Loading...</P></H3></BODY></HTML>");
    EXPECT_EQ(renderer::presentationPagePath("0a1b2c3d-4e5f"), "./web/0a1b2.html");
    // With an empty token the name is just ".html", the page that exit clean-up removes when no
    // token is set.
    EXPECT_EQ(renderer::presentationPagePath(""), "./web/.html");
}

// A non-empty host replaces address and port in the first part only; url= keeps the device
// address, and an oversized target is cut to exactly 255 characters.
TEST(PresentationPage, TargetUsesTheConnectionHostAndIsCutTo255) {
    EXPECT_EQ(renderer::formatPresentationTarget("cast.example:8080", "10.0.0.2", 49153, "t", "n", "a"),
              "http://cast.example:8080/Remote?url=http://10.0.0.2:49153&token=t&name=n&appid=a");
    const std::string target = renderer::formatPresentationTarget(
        std::string(100, 'h'), "10.0.0.2", 49153, "t", std::string(127, 'n'), std::string(39, 'a'));
    EXPECT_EQ(target.size(), 255u);
    // The cut target ends in name characters, so the 39-character application ID was dropped
    // entirely before the name was shortened.
    EXPECT_EQ(target.substr(target.size() - 4), "nnnn") << "the application ID is cut away first";
    const std::string page = renderer::formatPresentationPage(target);
    // The page adds 290 fixed characters around the target, so 255 gives 545.
    EXPECT_EQ(page.size(), 290u + 255u) << "the longest target still fits the 1,023-character page";
    EXPECT_EQ(page.substr(page.size() - 7), "</HTML>");
}

// The description is one line starting with the XML declaration, lists the four services in a
// fixed order, and uses relative control URLs.
TEST(DeviceDescription, OneLineWithTheServicesInOrder) {
    const std::string text = descriptionText();
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(
        text.rfind(
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>  <root xmlns=\"urn:schemas-upnp-org:device-1-0\">",
            0),
        0u);
    for (const char* expected :
         {"<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>",
          "<friendlyName>Lumacast</friendlyName>", "<manufacturer>Tidewell</manufacturer>",
          "<modelName>Kavo Media Renderer</modelName>",
          "<UDN>uuid:0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3</UDN>",
          "<presentationURL>/0a1b2.html</presentationURL>",
          "<controlURL>_urn:schemas-upnp-org:service:AVTransport_control</controlURL>",
          "<eventSubURL>_urn:schemas-upnp-org:service:RenderingControl_event</eventSubURL>",
          "<SCPDURL>/ConnectionManager_scpd.xml</SCPDURL>",
          "\t<serviceId>urn:upnp-org:serviceId:GeneralControl</serviceId>\t"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    }
    // Order is checked by comparing the offsets of each service type's first occurrence.
    const auto avt = text.find("service:AVTransport:1"), cms = text.find("service:ConnectionManager:1"),
               rcs = text.find("service:RenderingControl:1"), gcs = text.find("service:GeneralControl:1");
    EXPECT_TRUE(avt < cms && cms < rcs && rcs < gcs);
    // Control URLs start with an underscore and the service type, as the expectation above shows,
    // never with a slash.
    EXPECT_EQ(text.find("<controlURL>/"), std::string::npos) << "control URLs are relative";
}

// The parse is required to succeed, so the ampersands and angle brackets in the name and model URL
// were escaped, and firstElementText hands them back unescaped.
TEST(DeviceDescription, AnyNameKeepsItWellFormed) {
    auto description =
        parse(renderer::formatDeviceDescription({"Tom & Jerry <TV>", "http://m/?a=1&b=2", kUuid, "0a1b2"}));
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(renderer::firstElementText(description.get(), "friendlyName"), "Tom & Jerry <TV>");
    EXPECT_EQ(renderer::firstElementText(description.get(), "modelURL"), "http://m/?a=1&b=2");
}

}  // namespace
}  // namespace renderer_test
