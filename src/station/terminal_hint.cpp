/*
 * Prints to stdout what the person at the terminal needs. That is the live-view URL with a QR
 * code, the service failure with its status text and the signalling port, or the relay URL. Each
 * print is flushed at once, so the text shows even when output is piped.
 */
#include "station/terminal_hint.h"

#include <unistd.h>

#include <cstdio>

#include "base/signalling_port.h"
#include "station/receiver_service.h"
#include "web/make_qrcode.h"

namespace {

// Quiet zone of the terminal's code: 4 modules, the size scanners are made for.
constexpr int kTerminalQuietZone = 4;

}  // namespace

void printLiveViewHint(const ServiceSuccessView& view) {
    // The third argument of makeQRcodeText follows whether stdout is a terminal, so piped output
    // does not get the terminal form.
    const bool terminal = isatty(STDOUT_FILENO) != 0;
    const std::string code = makeQRcodeText(view.pageUrl.c_str(), kTerminalQuietZone, terminal);
    std::printf(
        "\nLumacast is sharing this screen. On a phone or computer on the same network (\"%s\"),\n"
        "open the live view:\n\n    %s\n\nor scan this code with the phone's camera:\n\n%s\n",
        view.networkName.c_str(), view.pageUrl.c_str(), code.c_str());
    // After the longer text, the URL appears once more on a single line with a fixed "live view:"
    // prefix.
    std::printf("live view: %s\n", view.pageUrl.c_str());
    std::fflush(stdout);
}

void printServiceFailure(int status) {
    std::printf(
        "\nLumacast could not start its receiver service (status %d): %s %s\n"
        "Viewers that know this PC's address can still watch on port %d.\n",
        status, kServiceFailedText, startServiceFailureText(status).c_str(), kSignallingPort);
    std::fflush(stdout);
}

void printRelayViewHint(const std::string& url) {
    // An empty url prints nothing, not even a flush.
    if (url.empty()) return;
    std::printf("relay view: %s\n", url.c_str());
    std::fflush(stdout);
}
