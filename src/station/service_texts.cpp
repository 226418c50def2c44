/*
 * Builds what the person sees about the receiver service: the failure text for a status code, the
 * success view and the text for a screen that cannot be shared. The success view reads the export
 * address the service stored, writes the live-view page for the signalling address, and encodes
 * that page's URL into a QR image.
 */
#include "station/service_texts.h"

#include "base/rill_log.h"
#include "base/signalling_port.h"
#include "net/export_address.h"
#include "net/network_name.h"
#include "station/receiver_service.h"
#include "web/live_view_page.h"
#include "web/make_qrcode.h"

namespace {

struct FailureText {
    int code;
    const char* text;
};

const FailureText kFailureTexts[] = {
    {kServiceBadArguments, "错误码:100\t参数错误!"},
    {kServiceLoginRefused, "错误码:101\t设备启动错误,请重启!"},
    {kServiceCloudUnreachable, "错误码:103\t服务器无法连接,请确认网络是否正常!"},
    {kServiceRendererNoInterface, "错误码:104\t网络异常,请检查网络连接是否正常!"},
    {kServiceRendererWebServer, "错误码:105\t无法连接服务器,请检查网络是否正常!"},
    {kServiceRendererFailed, "错误码:106\t投屏服务启动失败,请重启应用!"},
    {kServiceQrFailed, "错误码:107\t生成二维码失败,请重启应用!"},
};

}  // namespace

// Example: "ab" followed by a three-byte character, cut to 3 bytes. end starts at index 3, a
// continuation byte, and steps back to 2, the character's first byte, so "ab" is kept. A text
// already within maxBytes is returned whole.
std::string cutUtf8(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    size_t end = maxBytes;
    // Step back over continuation bytes (10xxxxxx) to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// A code missing from the table, kServiceUp among them, gets the generic text below.
std::string startServiceFailureText(int errcode) {
    for (const FailureText& entry : kFailureTexts) {
        if (entry.code == errcode) return entry.text;
    }
    return "未知错误,请尝试重启!";
}

ServiceSuccessView prepareStartServiceSuccess(LiveViewPage& page) {
    rill_log_text(RILL_LOG_TRACE, "startServiceSuccess errcode = %d.\n", 0);
    ServiceSuccessView view;
    char address[kExportAddressSize] = {};
    copyExportIP(address, sizeof address);
    view.exportAddress = address;
    view.signallingAddress =
        cutUtf8(view.exportAddress + ":" + std::to_string(kSignallingPort), kSignallingAddressSize - 1);

    char networkName[64] = {};
    getNetName(networkName, sizeof networkName);
    view.networkName = networkName;
    view.hint = cutUtf8("请确保设备连接同一个wifi: \"" + view.networkName + "\"", 255);

    // The page is written for the signalling address before its URL is read back, so the link and
    // the QR code carry the URL of this address.
    page.setWebrtcPresentation(view.signallingAddress.c_str());
    char pageUrl[kLiveViewUrlSize] = {};
    page.getWebrtcPresentationUrl(pageUrl, sizeof pageUrl);
    view.pageUrl = pageUrl;
    view.qrPath = kLiveViewQrPath;
    view.qrResult = makeQRcode(pageUrl, kLiveViewQrPath);
    view.link = cutUtf8("或在浏览器中打开 " + view.pageUrl, 255);
    return view;
}

// Unavailable and any value outside the listed cases share the last text.
const char* captureOffText(RillCaptureOff kind) {
    switch (kind) {
        case RillCaptureOff::Cancelled:
            return "已取消选择要共享的屏幕";
        case RillCaptureOff::Refused:
            return "桌面不允许共享屏幕";
        case RillCaptureOff::Unavailable:
            break;
    }
    return "无法读取屏幕画面";
}
