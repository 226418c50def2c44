// One cast slot without its widgets: resolves the typed screen code, authorizes this PC at the
// remote renderer and hands it the stream address; a second press stops that cast. The window
// owns five of them and shows the outcome (button text and style, status line).
#pragma once

#include <string>

constexpr const char* kStreamMetadata = "OS=Windows,metadata=object.item.webrtcp2p";

constexpr const char* kCastButtonIdleText = "开始投屏";
constexpr const char* kCastButtonCastingText = "停止投屏";
constexpr const char* kCastButtonIdleStyle =
    "QPushButton{border:1px solid lightgray;background:rgb(230,230,230);}"
    "QPushButton:hover{border-color:green;background:rgb(126,148,163);color:white}"
    "QPushButton:pressed{border-color:green;background:transparent;color:white}";
constexpr const char* kCastButtonCastingStyle =
    "QPushButton{border:1px solid lightgray;border-color:green;background:transparent;color:white}"
    "QPushButton:hover{border-color:green;background:rgb(126,148,163);color:white}"
    "QPushButton:pressed{border-color:green;background:rgb(230,230,230);color:white}";

// What a press did, for the window to show.
struct CastPressOutcome {
    bool casting = false;    // the slot's state after the press
    int errorCode = 0;       // 0, a screen-code result (102..105), 106, 107 or -1
    std::string statusText;  // the status line's new text (empty: cleared)
};

class CastSlot {
  public:
    explicit CastSlot(int number);  // 1 to 5

    // The button was pressed with this code box text (UTF-8).
    CastPressOutcome press(const char* codeUtf8);

    int number() const { return number_; }
    bool casting() const { return casting_ != 0; }
    const char* remoteAddress() const { return remoteIp_; }
    int remotePort() const { return remotePort_; }
    const char* buttonText() const { return casting() ? kCastButtonCastingText : kCastButtonIdleText; }
    const char* buttonStyle() const { return casting() ? kCastButtonCastingStyle : kCastButtonIdleStyle; }

  private:
    CastPressOutcome fail(int errorCode);
    void logResolved() const;

    int number_;
    char remoteIp_[64] = {};
    int remotePort_ = 0;
    int casting_ = 0;
};
