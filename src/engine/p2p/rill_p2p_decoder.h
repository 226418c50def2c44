// The receive path: one video and one audio decoder thread, each with one decoder (and one
// decoded ring) per remote uid. The decoded rings are attached to the uid's synchronisation
// buffer; nothing in this program reads them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "base/rill_thread.h"
#include "engine/core/rill_codec.h"
#include "base/rill_wakeup.h"
#include "engine/core/rill_coded_buffers.h"
#include "engine/p2p/rill_decoder_i.h"

class RillContext;
class RillStreamManager;

// Both threads take uids to drop from any thread (`dropUser`) and destroy that uid's decoder
// and ring themselves, at their next pass.
//
// A peer's pictures are refused when they are larger than the station shows
// (rill_received_picture_fits): an H.264 frame whose SPS declares such a size, or one whose size
// cannot be read, never reaches a decoder, and a decoder that reports such a picture is dropped
// before a ring is sized for it. The uid's video is then ignored (no decoder, no ring, no key
// frame requests) until an SPS declares a size that fits.
class RillVideoDecoderHandles : public RillThread {
  public:
    // What the video thread asks of its owner, from that thread. The owner keeps the listener
    // alive for as long as it keeps the decoder.
    class Listener {
      public:
        virtual ~Listener() = default;
        // uid's pictures cannot be decoded until its peer sends a key frame.
        virtual void onKeyFrameWanted(int32_t uid) = 0;
    };

    // A null listener: nobody is asked for key frames.
    RillVideoDecoderHandles(RillContext* context, RillStreamManager* streams,
                            std::function<std::unique_ptr<RillVideoDecoderI>()> create, Listener* listener);
    ~RillVideoDecoderHandles() override;

    // Set before start. While the ring is empty the thread sleeps on its doorbell.
    void setInput(RillVideoDecoderBuffer* ring) { input_ = ring; }
    void dropUser(int32_t uid);
    // uids that have a decoder now.
    int32_t userCount() const { return userCount_.load(); }

    // Rings the doorbell, so that a sleeping thread leaves at once.
    void stop() override;
    void run() override;
    // One received frame, as the thread handles each one it takes (a caller that drives the
    // path without the thread calls it directly).
    void handleFrame(const RillMediaFrame& frame);

  private:
    struct User {
        std::unique_ptr<RillVideoBuffer> ring;  // declared first: outlives the decoder writing to it
        std::unique_ptr<RillVideoDecoderI> decoder;
        int codec = RILL_VIDEO_H264;  // a RillVideoCodec
        bool sawKeyFrame = false;
    };

    // The input ring's doorbell; without a ring, one of this object's own.
    std::shared_ptr<RillWakeup> bell();
    void dropQueued();
    // The codec of the configured videoDecoderType: H.265 for its value, H.264 for any other.
    int configuredCodec() const;
    User* createUser(int32_t uid, int codec);
    // Whether the frame's pictures may be decoded; false when the uid's stream is refused (or
    // becomes so with this frame).
    bool pictureSizeAccepted(int32_t uid, const User* user, const RillMediaFrame& frame);
    // Drops the uid's decoder and ring and ignores its video until an SPS that fits.
    void refuse(int32_t uid, int64_t width, int64_t height);
    // Asks the uid's peer for a key frame, at most twice a second per uid.
    void askForKeyFrame(int32_t uid);

    // Passed by argument
    RillContext* context_;
    RillStreamManager* streams_;  // borrowed: where the decoded rings are attached
    std::function<std::unique_ptr<RillVideoDecoderI>()> create_;
    Listener* listener_;
    RillVideoDecoderBuffer* input_ = nullptr;
    // Allocated by this
    std::mutex dropMutex_;
    std::vector<int32_t> drops_;
    std::map<int32_t, User> users_;                                             // decoder thread only
    std::map<int32_t, std::chrono::steady_clock::time_point> lastKeyFrameAsk_;  // decoder thread only
    std::set<int32_t> refused_;  // uids whose pictures are too large; decoder thread only
    std::atomic<int32_t> userCount_{0};
    const std::shared_ptr<RillWakeup> idle_ = std::make_shared<RillWakeup>();
};

class RillAudioDecoderHandles : public RillThread {
  public:
    RillAudioDecoderHandles(RillContext* context, RillStreamManager* streams,
                            std::function<std::unique_ptr<RillAudioDecoderI>(int32_t)> create);
    ~RillAudioDecoderHandles() override;

    // Set before start. While the ring is empty the thread sleeps on its doorbell.
    void setInput(RillAudioEncoderBuffer* ring) { input_ = ring; }
    void dropUser(int32_t uid);
    int32_t userCount() const { return userCount_.load(); }

    // Rings the doorbell, so that a sleeping thread leaves at once.
    void stop() override;
    void run() override;

  private:
    struct User {
        std::unique_ptr<RillAudioPlayBuffer> ring;
        std::unique_ptr<RillAudioDecoderI> decoder;  // null when it could not be set up
    };

    // The input ring's doorbell; without a ring, one of this object's own.
    std::shared_ptr<RillWakeup> bell();
    void dropQueued();
    void handleFrame(const RillMediaFrame& frame);

    // Passed by argument
    RillContext* context_;
    RillStreamManager* streams_;  // borrowed: where the decoded rings are attached
    std::function<std::unique_ptr<RillAudioDecoderI>(int32_t)> create_;
    RillAudioEncoderBuffer* input_ = nullptr;
    // Allocated by this
    std::mutex dropMutex_;
    std::vector<int32_t> drops_;
    std::map<int32_t, User> users_;  // decoder thread only
    std::atomic<int32_t> userCount_{0};
    const std::shared_ptr<RillWakeup> idle_ = std::make_shared<RillWakeup>();
};

class RillP2pDecoder {
  public:
    using Listener = RillVideoDecoderHandles::Listener;

    // listener (may be null) is the owner's: it outlives this object.
    RillP2pDecoder(RillContext* context, RillStreamManager* streams, RillDecoderFactory factory,
                   Listener* listener = nullptr);
    // Stops both threads and waits for them.
    ~RillP2pDecoder();

    void initAudioDecoding();
    void initVideoDecoding();
    void setInputs(RillAudioEncoderBuffer* audio, RillVideoDecoderBuffer* video);
    int startAudio();
    int startVideo();
    // Asks both threads to stop, without waiting.
    void stop();
    // Drops uid's decoders and rings (each thread at its next pass).
    void removeUser(int32_t uid);

    RillVideoDecoderHandles* video() { return video_.get(); }
    RillAudioDecoderHandles* audio() { return audio_.get(); }

  private:
    // Passed by argument
    RillContext* context_;
    RillStreamManager* streams_;  // borrowed: where the decoded rings are attached
    RillDecoderFactory factory_;
    Listener* listener_;
    // Allocated by this
    std::unique_ptr<RillVideoDecoderHandles> video_;
    std::unique_ptr<RillAudioDecoderHandles> audio_;
};
