// A PipeWire video stream: connects to one node over a given remote (the portal's
// descriptor) and keeps the newest BGRx/BGRA/RGBx/RGBA picture in shared memory (or a dmabuf
// that PipeWire maps) to lend to the capture thread, which converts it in place: no copy of
// the picture is made. Older buffers go straight back to the compositor. A compositor sends
// a buffer only when the screen changed, so a new picture means a change.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "engine/media/rill_gobject.h"

class RillPipeWireStream {
  public:
    RillPipeWireStream();
    // Stops PipeWire's thread first: no callback runs while or after the members go.
    ~RillPipeWireStream();
    RillPipeWireStream(const RillPipeWireStream&) = delete;
    RillPipeWireStream& operator=(const RillPipeWireStream&) = delete;

    // Connects over `remote` (taken over) to `node`; false with the reason on failure.
    bool connect(UniqueFd remote, uint32_t node, std::string* error);
    // Waits until the stream settled on a format (its picture size is known then), the
    // stream failed, the timeout ran out or keepWaiting turned false. The first picture can
    // come later: wlroots compositors send one only at the screen's next change.
    bool waitForFormat(int timeoutMs, const std::function<bool()>& keepWaiting, std::string* error);
    // The negotiated picture size (0 before).
    int width() const;
    int height() const;

    // A picture in one of the stream's buffers, read in place.
    struct View {
        const uint8_t* data = nullptr;
        int stride = 0, width = 0, height = 0;
        bool redFirst = false;  // RGBx/RGBA bytes; BGRx/BGRA otherwise
    };
    // Lends the newest picture when it is newer than `*sequence` (updated), or, with `again`,
    // the picture lent last time when nothing newer came. The buffer stays ours, untouched by
    // the compositor, until endLease(), which must follow a true return on the same thread;
    // the buffer lent before goes back to the compositor here. False: nothing to lend.
    bool lease(uint64_t* sequence, bool again, View* view);
    void endLease();
    // True once the stream broke (the compositor ended the cast, PipeWire went away).
    bool failed(std::string* why) const;

    // For tests and figures: the pixel format the stream settled on ("BGRx", …).
    std::string formatName() const;

    // PipeWire's side (its objects and callbacks); public for the callback tables only.
    struct Pw;

  private:
    std::unique_ptr<Pw> pw_;
};
