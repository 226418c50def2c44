// The live-view page that a phone opens (a small HTML page written into the web root at each
// successful start) and the two URLs the PC publishes: the live-view page URL and the connection
// URL for remote controllers. Values go into URLs unchanged (no percent-encoding).
#pragma once

#include <functional>
#include <mutex>
#include <string>

constexpr int kPageTextMax = 63;         // page number and page path
constexpr int kLiveViewPageMax = 2047;   // bytes of the page file
constexpr int kLiveViewUrlSize = 128;    // the live-view page URL, 127 characters
constexpr int kConnectionUrlSize = 256;  // the connection URL, 255 characters
constexpr int kSignallingAddressSize = 128;

// The page text: one line, cut at kLiveViewPageMax bytes.
std::string formatLiveViewPage(const std::string& webHost, const std::string& logo,
                               const std::string& signallingAddress);

int formatLiveViewUrl(char* buf, int len, const char* address, int port, const char* pageNumber);

// The station's live-view page: where the page loads its style sheet, player and logo from, and
// the page written last. The station owns one; its calls may come from any thread.
class LiveViewPage {
  public:
    // Where page numbers come from: by default a number drawn from the clock (tests pass their own).
    explicit LiveViewPage(std::function<int()> pageNumberSource = nullptr);

    // An empty web connection host means the renderer's own web server ("export address:renderer
    // port").
    void setSites(const std::string& webConnectionHost, const std::string& logoUrl);
    // The configured web connection host, or the renderer's own web server when none is configured.
    std::string webConnectionHost() const;
    std::string logoUrl() const;

    // Writes the page for the signalling address ("address:1988") into "./web/<n>.html" with a
    // new page number n. -1 for a null address, otherwise 0 (a page that cannot be written is
    // printed).
    int setWebrtcPresentation(const char* signallingAddress);
    // "%d" of the page number and "./web/%d.html"; empty before the first setWebrtcPresentation.
    std::string webrtcPageNumber() const;
    std::string webrtcPagePath() const;

    // "http://address:port/<page number>.html" with the export address and the renderer's web
    // server port. -1 for a null buffer (or len below 1), else 0 and the URL cut to len - 1.
    int getWebrtcPresentationUrl(char* buf, int len) const;

    // "http://" + web connection host + "/Remote?url=http://address:port&token=..&name=..&appid=..",
    // cut to len - 1. -1 for a null buffer or argument, else 0.
    int formatConnectionUrl(char* buf, int len, const char* address, int port, const char* token,
                            const char* name, const char* appId) const;

  private:
    mutable std::mutex mutex_;
    std::function<int()> pageNumberSource_;
    std::string webHost_;
    std::string logo_;
    std::string pageNumber_;
    std::string pagePath_;
};
