#include "engine/media/rill_wayland_desktop.h"

#include <libyuv.h>

#include <cstring>
#include <fstream>

#include "base/rill_log.h"
#include "engine/media/rill_picture_ops.h"
#include "engine/media/rill_pipewire_stream.h"
#include "engine/media/rill_portal_screencast.h"

namespace {

std::string readToken() {
    std::ifstream in(RillWaylandDesktop::kTokenFile);
    std::string token;
    std::getline(in, token);
    return token;
}

void writeToken(const std::string& token) {
    std::ofstream out(RillWaylandDesktop::kTokenFile, std::ios::trunc);
    out << token << '\n';
}

// The longest wait for the stream's format after the portal started the cast.
constexpr int kFormatMs = 5000;

}  // namespace

RillWaylandDesktop::RillWaylandDesktop() = default;

RillWaylandDesktop::~RillWaylandDesktop() {
    releasePicture();
    stream_.reset();
    portal_.reset();
}

RillDesktopSource::Open RillWaylandDesktop::open(bool, const std::function<bool()>& keepWaiting) {
    if (stream_) return Open::Ready;
    auto portal = std::make_unique<RillPortalScreenCast>();
    RillPortalScreenCast::Options options;
    options.restoreToken = readToken();
    RillPortalScreenCast::Result started = portal->start(options, keepWaiting);
    if (keepWaiting && !keepWaiting()) return Open::Retry;  // stopped: nothing to say
    if (started.outcome != RillPortalScreenCast::Outcome::Started) {
        refusalKind_ = started.outcome == RillPortalScreenCast::Outcome::Cancelled ? RillCaptureOff::Cancelled
                                                                                   : RillCaptureOff::Refused;
        refusal_ =
            std::string("Wayland screen capture ") +
            (started.outcome == RillPortalScreenCast::Outcome::Cancelled ? "cancelled: " : "failed: ") +
            started.message;
        rill_log_line(RILL_LOG_ERROR, "%s", refusal_.c_str());
        return Open::Refused;
    }
    // The portal documents a token as good for one use and may hand a new one each time:
    // the latest is kept (xdg-desktop-portal 1.16 was seen to hand the same one back).
    if (!started.restoreToken.empty()) writeToken(started.restoreToken);

    auto stream = std::make_unique<RillPipeWireStream>();
    std::string error;
    if (!stream->connect(std::move(started.pipewireFd), started.node, &error) ||
        !stream->waitForFormat(kFormatMs, keepWaiting, &error)) {
        if (keepWaiting && !keepWaiting()) return Open::Retry;
        refusal_ = "Wayland screen capture failed: " + error;
        rill_log_line(RILL_LOG_ERROR, "%s", refusal_.c_str());
        return Open::Refused;
    }
    width_ = stream->width();
    height_ = stream->height();
    rill_log_line(RILL_LOG_INFO, "Wayland screen cast of node %u: %dx%d %s, pointer %s", started.node, width_,
                  height_, stream->formatName().c_str(), started.pointerEmbedded ? "embedded" : "not drawn");
    portal_ = std::move(portal);
    stream_ = std::move(stream);
    return Open::Ready;
}

RillDesktopSource::Grab RillWaylandDesktop::grab(uint8_t* picture, int width, int height, bool, bool force,
                                                 const uint8_t** result, int* resultStride) {
    releasePicture();  // in case the caller did not
    if (!stream_ || stream_->failed(nullptr)) return Grab::Failed;
    // The pointer is drawn by the compositor (or not at all): nothing to draw here. Without a
    // new picture, `force` lends the last one again (none yet: a still screen on wlroots).
    RillPipeWireStream::View view;
    if (!stream_->lease(&sequence_, force, &view)) return Grab::Unchanged;
    leased_ = true;
    width_ = view.width;
    height_ = view.height;
    const uint8_t* src = view.data;
    int srcStride = view.stride;
    if (view.redFirst) {
        scratch_.resize(static_cast<size_t>(view.width) * view.height * 4);
        libyuv::ABGRToARGB(src, srcStride, scratch_.data(), view.width * 4, view.width,
                           view.height);  // bytes R,G,B,A → B,G,R,A
        src = scratch_.data();
        srcStride = view.width * 4;
    }
    if (width_ - width <= 1 && width_ >= width && height_ - height <= 1 && height_ >= height) {
        // the desktop as the loop started (an odd last row or column left out): used in place
        *result = src;
        *resultStride = srcStride;
        return Grab::Picture;
    }
    const int stride = width * 4;
    *result = picture;
    *resultStride = stride;
    if (width_ > width || height_ > height) {
        rill_scale_nearest_top_left(src, srcStride, width_, height_, picture, stride, width, height);
    } else {
        std::memset(picture, 0, static_cast<size_t>(stride) * height);
        for (int row = 0; row < height_; ++row)
            std::memcpy(picture + static_cast<size_t>(row) * stride,
                        src + static_cast<size_t>(row) * srcStride, static_cast<size_t>(width_) * 4);
    }
    releasePicture();
    return Grab::Picture;
}

void RillWaylandDesktop::releasePicture() {
    if (leased_) stream_->endLease();
    leased_ = false;
}

std::string RillWaylandDesktop::failureText() const {
    if (!refusal_.empty()) return refusal_;
    std::string why = "the screen cast stopped";
    if (stream_) stream_->failed(&why);
    return "Wayland screen capture: " + why;
}

std::string RillWaylandDesktop::formatName() const {
    return stream_ ? stream_->formatName() : "";
}
