// The two files the renderer writes into its web root at each start: the device description and
// the presentation page that sends a browser on to the web connection page.
#pragma once

#include <string>

namespace renderer {

constexpr std::size_t kDescriptionSize = 4096;        // at most 4095 characters
constexpr std::size_t kPresentationTargetSize = 256;  // at most 255 characters
constexpr std::size_t kPresentationPageSize = 1024;   // at most 1023 characters
constexpr std::size_t kPresentationPathSize = 64;     // at most 63 characters

struct DescriptionFields {
    std::string friendlyName;
    std::string makerUrl;
    std::string uuid;
    std::string pageName;  // the first five token characters
};

// One line, elements separated by runs of spaces (the GeneralControl block by tabs). The friendly
// name and maker URL are XML-escaped so that any name keeps the document well-formed.
std::string formatDeviceDescription(const DescriptionFields& fields);

// "http://" + host + "/Remote?url=http://ADDRESS:PORT&token=...&name=...&appid=..."; an empty
// host stands for the renderer's own web server (ADDRESS:PORT).
std::string formatPresentationTarget(const std::string& webConnectionHost, const std::string& serverAddress,
                                     unsigned short serverPort, const std::string& token,
                                     const std::string& friendlyName, const std::string& appId);

std::string formatPresentationPage(const std::string& target);

// "./web/" + the first five token characters + ".html".
std::string presentationPagePath(const std::string& token);

}  // namespace renderer
