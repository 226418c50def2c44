// What the person is shown about the receiver service: the texts of a failed start, and the
// success path (live-view page, its QR code, the hints and the link), free of any window so that
// the window and the headless station share it.
#pragma once

#include "engine/core/rill_capture_listener.h"

class LiveViewPage;

#include <string>

constexpr const char* kServiceStartingText = "服务启动中,请稍等...";
// The status line (and a console line) while the network is not usable yet.
constexpr const char* kServiceWaitingText = "等待网络…";
constexpr const char* kServiceFailedText = "服务启动失败!";
constexpr const char* kScanBelowText = "扫码下方二维码";

// The explanation shown under kServiceFailedText for a status code.
std::string startServiceFailureText(int errcode);

// The success path's results, in the order the window shows them.
struct ServiceSuccessView {
    std::string exportAddress;      // at most 63 characters
    std::string signallingAddress;  // "address:1988", at most 127 characters
    std::string networkName;        // "有线网络", the SSID or "未知网络"
    std::string hint;               // the same-network hint with the name in quotes, at most 255 bytes
    std::string pageUrl;            // the live-view page URL, at most 127 characters
    std::string link;               // "或在浏览器中打开 <page URL>", at most 255 bytes
    std::string qrPath;             // the live-view page's QR image
    int qrResult = 0;               // makeQRcode's result (the window does not use it)
};

// Writes the live-view page and its QR code "./web/webrtcqrcode.png" and builds the texts.
ServiceSuccessView prepareStartServiceSuccess(LiveViewPage& page);

// text cut to at most maxBytes bytes, never inside a UTF-8 sequence.
std::string cutUtf8(const std::string& text, size_t maxBytes);

// Why the screen cannot be shared, in the words the window shows.
const char* captureOffText(RillCaptureOff kind);
