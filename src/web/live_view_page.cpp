/*
 * Builds the live-view HTML page, writes it into the web root under a freshly drawn page number,
 * and formats the live-view and remote-connection URLs. One mutex guards four strings: the
 * configured host and logo, and the number and path of the page written last.
 * setWebrtcPresentation records a new number and path, then builds the page from webConnectionHost
 * and logoUrl, then writes the file. The URL formatters read that state back. Before the first
 * page, they produce a URL with an empty page number.
 */
#include "web/live_view_page.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>
#include <utility>

#include "base/console_print.h"
#include "net/export_address.h"
#include "renderer/media_renderer.h"

namespace {

// A generator seeded with the clock in seconds, one value from 0 to 32767, modulo 1000000:
// two pages written within the same second get the same number.
int drawPageNumber() {
    std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(std::time(nullptr)));
    const int r = static_cast<int>(generator() % 32768);
    return r % 1000000;
}

std::string cut(std::string text, size_t max) {
    if (text.size() > max) text.resize(max);
    return text;
}

}  // namespace

LiveViewPage::LiveViewPage(std::function<int()> pageNumberSource)
    : pageNumberSource_(pageNumberSource ? std::move(pageNumberSource) : drawPageNumber) {}

void LiveViewPage::setSites(const std::string& webHost, const std::string& logo) {
    std::lock_guard<std::mutex> lock(mutex_);
    webHost_ = webHost;
    logo_ = logo;
}

// The lock covers only the read of the configured host. The fallback path (export address plus
// renderer port) runs without it.
std::string LiveViewPage::webConnectionHost() const {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!webHost_.empty()) return webHost_;
    }
    char address[kExportAddressSize] = {};
    copyExportIP(address, sizeof address);
    // With no configured host, this yields "<export address>:<renderer web port>". The page then
    // loads its style sheet and scripts from the renderer itself.
    return std::string(address) + ":" + std::to_string(KAVOMediaRenderWebServerPort());
}

std::string LiveViewPage::logoUrl() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return logo_;
}

std::string formatLiveViewPage(const std::string& webHost, const std::string& logo,
                               const std::string& signallingAddress) {
    const std::string site = "http://" + webHost;
    std::string page;
    page += "<!DOCTYPE html>  <html>  <head>  <title>luma live</title>  <meta charset=\"utf-8\">  ";
    page +=
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0, minimum-scale=1.0, "
        "maximum-scale=1.0, user-scalable=no\" />  ";
    page += "<link rel=\"stylesheet\" href=\"" + site + "/h5/srslive/app.min.css\">  ";
    page += "<script type=\"text/javascript\" src=\"" + site + "/h5/tele/base.min.js\"></script>  ";
    page += "</head>  <body>  <div class=\"abs-bg\"></div>  <div class=\"main2-container container\">  ";
    page +=
        "<div class=\"qr-container\">  <div id=\"qr-txt\">手机扫码</div>  <div id=\"qr-img\"></div>  </div> "
        " ";
    page += "<div class=\"logo-container layout-center layout-col\">  <div class=\"logo layout-center \">  ";
    page += "<img src=\"" + logo + "\" />  </div>  </div>  ";
    page += "<div class=\"url-container row\">  ";
    page += "<input type=\"hidden\" id=\"txt_url\" disabled class=\"url-input\" value=\"" +
            signallingAddress + "\" placeholder=\"请输入IP与端口\">  ";
    page += "<button id=\"btn_play\">播放视频</button>  <button id=\"btn_stop\">停止视频</button>  </div>  ";
    page += "<div class=\"video-continer\">  ";
    page += "<video id=\"rtc_media_player\" class=\"video-js vjs-fluid\" height=\"80%\"></video>  </div>  ";
    page += "</div>  <script src=\"" + site + "/h5/srslive/app.min.js\"></script>  </body>  </html>";
    // Nothing past kLiveViewPageMax (2047) bytes reaches the file. A long logo URL or host
    // shortens the tail of the page.
    return cut(std::move(page), kLiveViewPageMax);
}

int LiveViewPage::setWebrtcPresentation(const char* signallingAddress) {
    if (signallingAddress == nullptr) return -1;
    const int number = pageNumberSource_();
    consolePrint("SetWebrtcPresentation Rnum=%d\n", number);
    // Page numbers from drawPageNumber have at most five digits, so "./web/32767.html" (16
    // characters) stays well under kPageTextMax. The cut only matters for an injected source.
    const std::string path = cut("./web/" + std::to_string(number) + ".html", kPageTextMax);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The number and path are replaced before the file is attempted. A page that cannot be
        // written still becomes the one the URLs point at.
        pageNumber_ = cut(std::to_string(number), kPageTextMax);
        pagePath_ = path;
    }
    // This call sits outside the locked block because webConnectionHost and logoUrl take mutex_
    // themselves. std::mutex is not recursive, so calling them under the lock would deadlock.
    const std::string page = formatLiveViewPage(webConnectionHost(), logoUrl(), signallingAddress);
    // "wb" truncates any earlier page that drew the same number, for example a second start within
    // the same clock second.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        consolePrint("SetWebrtcPresentation cannot create %s.", path.c_str());
        // A file that cannot be created is only printed; the caller still gets 0. Only a null
        // address yields -1.
        return 0;
    }
    const size_t written = std::fwrite(page.data(), 1, page.size(), file);
    // fclose is the left operand, so it runs even after a short write.
    if (std::fclose(file) != 0 || written != page.size()) {
        consolePrint("SetWebrtcPresentation cannot write %s.", path.c_str());
    }
    return 0;
}

std::string LiveViewPage::webrtcPageNumber() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pageNumber_;
}

std::string LiveViewPage::webrtcPagePath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pagePath_;
}

int formatLiveViewUrl(char* buf, int len, const char* address, int port, const char* number) {
    if (buf == nullptr || len < 1) return -1;
    std::snprintf(buf, static_cast<size_t>(len), "http://%s:%d/%s.html", address != nullptr ? address : "",
                  port, number != nullptr ? number : "");
    return 0;
}

int LiveViewPage::getWebrtcPresentationUrl(char* buf, int len) const {
    if (buf == nullptr || len < 1) return -1;
    char address[kExportAddressSize] = {};
    copyExportIP(address, sizeof address);
    // The temporary string from webrtcPageNumber lives until the end of this full expression, so
    // its c_str() stays valid throughout the call.
    return formatLiveViewUrl(buf, len, address, KAVOMediaRenderWebServerPort(), webrtcPageNumber().c_str());
}

int LiveViewPage::formatConnectionUrl(char* buf, int len, const char* address, int port, const char* token,
                                      const char* name, const char* appId) const {
    if (buf == nullptr || len < 1 || address == nullptr || token == nullptr || name == nullptr ||
        appId == nullptr) {
        return -1;
    }
    // webConnectionHost is called here without mutex_ held, as it requires. Token, name and appid
    // go in unencoded.
    std::snprintf(buf, static_cast<size_t>(len),
                  "http://%s/Remote?url=http://%s:%d&token=%s&name=%s&appid=%s", webConnectionHost().c_str(),
                  address, port, token, name, appId);
    return 0;
}
