// A PipeWire video stream read on PipeWire's own thread: connects to one node over a given
// remote (the portal's descriptor), takes BGRx/BGRA/RGBx/RGBA pictures in shared memory (or
// dmabufs that PipeWire maps), and keeps only the newest one as BGRA rows for whoever asks.
// A compositor sends a buffer only when the screen changed, so a new picture means a change.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/media/rill_gobject.h"

class RillPipeWireStream {
  public:
    RillPipeWireStream();
    // Stops PipeWire's thread first: no callback runs while or after the members go.
    ~RillPipeWireStream();
    RillPipeWireStream(const RillPipeWireStream&) = delete;
    RillPipeWireStream& operator=(const RillPipeWireStream&) = delete;

    // Connects over `remote` (taken over) to `node`; false with the reason on failure.
    bool connect(RillUniqueFd remote, uint32_t node, std::string* error);
    // Waits until the stream settled on a format (its picture size is known then), the
    // stream failed, the timeout ran out or keepWaiting turned false. The first picture can
    // come later: wlroots compositors send one only at the screen's next change.
    bool waitForFormat(int timeoutMs, const std::function<bool()>& keepWaiting, std::string* error);
    // The negotiated picture size (0 before).
    int width() const;
    int height() const;

    // When a picture newer than `*sequence` arrived: swaps it into `*picture` (BGRA, stride
    // width × 4), gives its size and sequence number and returns true. The vector handed in
    // becomes the stream's next buffer, so that nothing is allocated while pictures flow.
    bool takeNewest(std::vector<uint8_t>* picture, int* width, int* height, uint64_t* sequence);
    // True once the stream broke (the compositor ended the cast, PipeWire went away).
    bool failed(std::string* why) const;

    // For tests and figures: the pixel format the stream settled on ("BGRx", …).
    std::string formatName() const;

    // PipeWire's side (its objects and callbacks); public for the callback tables only.
    struct Pw;

  private:
    std::unique_ptr<Pw> pw_;
};
