// The video encoder thread with the real x264 and FFmpeg decoders: stale pictures, key-frame
// requests on a still screen, scaling to the coded size, and decoding of its output.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/rill_time.h"
#include "engine/core/rill_coded_buffers.h"
#include "engine/core/rill_video_buffer.h"
#include "engine/media/rill_encoder_factory.h"
#include "engine/media/rill_h264_encoder_meta.h"
#include "engine/media/rill_video_decoder_ffmpeg.h"
#include "engine/media/rill_video_encoder_ffmpeg.h"
#include "engine/media/rill_video_encoder_handle.h"
#include "engine/media/rill_x264_api.h"

namespace {

using namespace std::chrono_literals;

// Waits up to `limit` for `ring` to hold `count` frames.
bool waitFor(RillMediaBuffer& ring, uint32_t count, std::chrono::milliseconds limit = 3000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (ring.frameCount() < count && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(2ms);
    return ring.frameCount() >= count;
}

std::vector<uint8_t> flat(int w, int h, uint8_t y, uint8_t u, uint8_t v) {
    std::vector<uint8_t> p(w * h * 3 / 2, y);
    std::fill(p.begin() + w * h, p.begin() + w * h * 5 / 4, u);
    std::fill(p.begin() + w * h * 5 / 4, p.end(), v);
    return p;
}

struct Rig {
    // metaOnThread: the handle gets the empty record and fills it itself.
    explicit Rig(int w, int h, int ow, int oh, bool metaOnThread = false, int bitDepth = 8)
        : input(bitDepth == 8 ? 1 : 2), output(10) {
        auto& v = context.config.video;
        v.width = w, v.height = h, v.outWidth = ow, v.outHeight = oh;
        v.bitDepth = bitDepth;
        input.initVideo(w, h, 1);
        handle = std::make_unique<RillVideoEncoderHandle>(&context, &v);
        handle->setInputBuffer(&input);
        handle->setOutputBuffer(&output);
        if (metaOnThread)
            handle->setVideoMetaRecord(&meta);
        else
            RillH264EncoderMeta().buildVideoMeta(&meta, &v, &context.config.enc);
    }
    void put(const std::vector<uint8_t>& p, int64_t pts) {
        RillMediaFrame f;
        f.payload = const_cast<uint8_t*>(p.data());
        f.length = static_cast<int32_t>(p.size());
        f.pts = pts;
        input.putFrame(&f);
    }
    // Takes one encoded frame; returns its frame type and copies its bytes.
    int take(std::vector<uint8_t>* bytes) {
        RillMediaFrame f;
        uint8_t* p = output.takeFrame(&f);
        if (!p) return -1;
        if (bytes) bytes->assign(p, p + f.length);
        return f.frameType;
    }
    RillContext context;
    RillVideoBuffer input;
    RillVideoEncoderBuffer output;
    RillVideoMeta meta;
    std::unique_ptr<RillVideoEncoderHandle> handle;
};

// The parameter sets of `meta` and then `idr` decode to a flat picture of w x h with y, u, v.
void expectDecodesTo(const RillVideoMeta& meta, const std::vector<uint8_t>& idr, int w, int h, int y, int u,
                     int v) {
    RillVideoDecoderFfmpeg decoder;
    ASSERT_EQ(decoder.init(0, 0), 0);
    RillVideoBuffer pictures(1);
    decoder.setOutputBuffer(&pictures);
    for (auto unit : {std::vector<uint8_t>(meta.sps, meta.sps + meta.spsLength),
                      std::vector<uint8_t>(meta.pps, meta.pps + meta.ppsLength), idr}) {
        RillMediaFrame f;
        f.payload = unit.data();
        f.length = static_cast<int32_t>(unit.size());
        EXPECT_EQ(decoder.decode(&f), 0);
    }
    std::vector<uint8_t> got(w * h * 3 / 2);
    RillMediaFrame f;
    f.payload = got.data();
    ASSERT_EQ(pictures.takeFrameCopy(&f, static_cast<int32_t>(got.size())), 0);
    EXPECT_NEAR(got[0], y, 3);
    EXPECT_NEAR(got[w * h], u, 3);
    EXPECT_NEAR(got[w * h * 5 / 4], v, 3);
}

}  // namespace

TEST(VideoEncoderHandle, StalePicturesDroppedAndStillScreenAnswersKeyRequest) {
    Rig rig(320, 240, 320, 240);
    ASSERT_EQ(rig.handle->start(), 0);
    auto a = flat(320, 240, 60, 100, 150), b = flat(320, 240, 200, 90, 160);
    rig.put(a, 1000);
    rig.put(b, 1000);  // same pts: not encoded
    rig.put(b, 900);   // older: not encoded
    ASSERT_TRUE(waitFor(rig.output, 1));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rig.output.frameCount(), 1u);
    EXPECT_EQ(rig.take(nullptr), 1) << "first frame is an IDR";

    // still screen: nothing comes in, yet a key-frame request gives an IDR of the last picture
    rig.handle->requestKeyFrame(0);
    ASSERT_TRUE(waitFor(rig.output, 1, 200ms)) << "no key frame within one capture interval";
    std::vector<uint8_t> idr;
    EXPECT_EQ(rig.take(&idr), 1);
    // request word other than 0: nothing is encoded on a still screen
    rig.handle->requestKeyFrame(2);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rig.output.frameCount(), 0u);

    // the re-encoded IDR decodes to the still picture
    expectDecodesTo(rig.meta, idr, 320, 240, 60, 100, 150);
}

TEST(VideoEncoderHandle, FillsAnEmptyParameterSetRecordBeforeItsFirstFrame) {
    Rig rig(320, 240, 320, 240, true);
    EXPECT_EQ(rig.meta.ready, 0);
    ASSERT_EQ(rig.handle->start(), 0);
    rig.put(flat(320, 240, 90, 120, 140), 1000);
    ASSERT_TRUE(waitFor(rig.output, 1));
    // Taken first: the take is what orders the record's writing before this read.
    std::vector<uint8_t> idr;
    ASSERT_EQ(rig.take(&idr), 1);
    ASSERT_EQ(rig.meta.ready, 1) << "a frame left the thread before its parameter sets";
    expectDecodesTo(rig.meta, idr, 320, 240, 90, 120, 140);
}

TEST(VideoEncoderHandle, ScalesToCodedSize) {
    Rig rig(640, 360, 320, 180);
    ASSERT_EQ(rig.handle->start(), 0);
    auto p = flat(640, 360, 120, 80, 170);
    rig.put(p, 10);
    ASSERT_TRUE(waitFor(rig.output, 1));
    std::vector<uint8_t> first;
    ASSERT_EQ(rig.take(&first), 1);
    // encoded again for a key-frame request: the kept picture is already of the coded size
    rig.handle->requestKeyFrame(0);
    ASSERT_TRUE(waitFor(rig.output, 1, 500ms));
    std::vector<uint8_t> idr;
    ASSERT_EQ(rig.take(&idr), 1);
    RillVideoDecoderFfmpeg decoder;
    ASSERT_EQ(decoder.init(0, 0), 0);
    for (auto unit : {std::vector<uint8_t>(rig.meta.sps, rig.meta.sps + rig.meta.spsLength),
                      std::vector<uint8_t>(rig.meta.pps, rig.meta.pps + rig.meta.ppsLength), idr}) {
        RillMediaFrame f;
        f.payload = unit.data();
        f.length = static_cast<int32_t>(unit.size());
        decoder.decode(&f);
    }
    EXPECT_EQ(decoder.width(), 320);
    EXPECT_EQ(decoder.height(), 180);
}

TEST(VideoEncoderHandle, ScalesHighDepthPicturesToCodedSize) {
    // 10-bit samples, two bytes each: the coded size differs from the picture, so it is scaled.
    Rig rig(640, 360, 320, 180, false, 10);
    ASSERT_EQ(rig.handle->start(), 0);
    std::vector<uint16_t> samples(640 * 360 * 3 / 2, 480);
    std::fill(samples.begin() + 640 * 360, samples.end(), 512);
    std::vector<uint8_t> p(reinterpret_cast<uint8_t*>(samples.data()),
                           reinterpret_cast<uint8_t*>(samples.data() + samples.size()));
    rig.put(p, 10);
    ASSERT_TRUE(waitFor(rig.output, 1)) << "the picture was dropped";
    std::vector<uint8_t> idr;
    ASSERT_EQ(rig.take(&idr), 1);

    // FFmpeg's own decoder: the engine's decoder hands on 8-bit pictures only.
    std::vector<uint8_t> stream;
    for (auto unit : {std::vector<uint8_t>(rig.meta.sps, rig.meta.sps + rig.meta.spsLength),
                      std::vector<uint8_t>(rig.meta.pps, rig.meta.pps + rig.meta.ppsLength), idr}) {
        stream.insert(stream.end(), {0, 0, 0, 1});
        stream.insert(stream.end(), unit.begin(), unit.end());
    }
    stream.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    AVCodecContext* codec = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
    ASSERT_EQ(avcodec_open2(codec, codec->codec, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    packet->data = stream.data();
    packet->size = static_cast<int>(stream.size() - AV_INPUT_BUFFER_PADDING_SIZE);
    AVFrame* picture = av_frame_alloc();
    EXPECT_EQ(avcodec_send_packet(codec, packet), 0);
    avcodec_send_packet(codec, nullptr);  // flush: the one picture comes out
    ASSERT_EQ(avcodec_receive_frame(codec, picture), 0);
    EXPECT_EQ(picture->width, 320);
    EXPECT_EQ(picture->height, 180);
    EXPECT_EQ(picture->format, AV_PIX_FMT_YUV420P10LE);
    const auto* y = reinterpret_cast<const uint16_t*>(picture->data[0]);
    const auto* u = reinterpret_cast<const uint16_t*>(picture->data[1]);
    EXPECT_NEAR(y[90 * picture->linesize[0] / 2 + 160], 480, 8);
    EXPECT_NEAR(u[45 * picture->linesize[1] / 2 + 80], 512, 8);
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
}

TEST(HardwareEncoderPacket, TypeFromTheFirstUnitAndCopyWithoutTheStartCode) {
    struct Case {
        const char* name;
        std::vector<uint8_t> packet;
        int codec;
        int length, frameType;
    } cases[] = {
        {"H.264 key frame with parameter sets",
         {0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 2, 0, 0, 0, 1, 0x65, 3},
         0,
         14,
         1},
        {"H.264 IDR without parameter sets", {0, 0, 0, 1, 0x65, 3, 4}, 0, 3, 0},
        {"H.264 P slice", {0, 0, 0, 1, 0x41, 3, 4}, 0, 3, 0},
        {"H.265 key frame with its VPS", {0, 0, 0, 1, 0x40, 1, 0, 0, 0, 1, 0x42, 1}, 1, 8, 1},
        {"H.265 SPS first is not the key mark", {0, 0, 0, 1, 0x42, 1}, 1, 2, 0},
        {"only a start code", {0, 0, 0, 1}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(64, 0xEE);
        int32_t frameType = -1;
        const int n = rill_hw_packet_to_frame(c.packet.data(), static_cast<int>(c.packet.size()), c.codec,
                                              out.data(), static_cast<int>(out.size()), &frameType);
        EXPECT_EQ(c.length, n) << c.name;
        EXPECT_EQ(c.frameType, frameType) << c.name;
        if (n > 0) {
            EXPECT_TRUE(std::equal(c.packet.begin() + 4, c.packet.end(), out.begin())) << c.name;
        }
    }
    std::vector<uint8_t> big(100, 0);
    big[3] = 1;
    uint8_t small[16];
    int32_t frameType = 0;
    EXPECT_EQ(0, rill_hw_packet_to_frame(big.data(), 100, 0, small, sizeof small, &frameType))
        << "a packet larger than the output area is not cut";
}

TEST(VideoEncoderHandleDeathTest, HardwareEncoderWithoutDeviceEndsProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RillContext context;
    context.config.video.videoEncHwType = 1;  // VAAPI: no GPU on this machine
    context.config.video.width = context.config.video.outWidth = 320;
    context.config.video.height = context.config.video.outHeight = 240;
    EXPECT_EXIT(
        {
            RillVideoEncoderHandle handle(&context, &context.config.video);
            handle.start();
            std::this_thread::sleep_for(5s);
        },
        ::testing::ExitedWithCode(1), "hw create error!..ret=");
}

namespace {

// Real x264 behind a delay: an encoder slower than the pictures arrive.
class SlowEncoder : public RillVideoEncoder {
  public:
    SlowEncoder(const RillVideoConfig& video, std::chrono::milliseconds delay)
        : inner_(RillEncoderFactory::createVideoEncoder(video)), delay_(delay) {}
    int init(RillContext* context, const RillVideoConfig* video) override {
        return inner_ ? inner_->init(context, video) : -1;
    }
    void encode(RillMediaFrame* frame, RillEncoderCallback* callback) override {
        std::this_thread::sleep_for(delay_);
        inner_->encode(frame, callback);
    }
    void setVideoMeta(RillVideoMeta* meta) override { inner_->setVideoMeta(meta); }
    void requestKeyFrame(int32_t word) override { inner_->requestKeyFrame(word); }

  private:
    std::unique_ptr<RillVideoEncoder> inner_;
    std::chrono::milliseconds delay_;
};

// What FFmpeg's decoder makes of the parameter sets and then the frames, in order.
struct Decoded {
    std::vector<int> centreLuma;  // one per picture
    int width = 0, height = 0;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
};

Decoded decodeAll(const RillVideoMeta& meta, const std::vector<std::vector<uint8_t>>& frames) {
    Decoded d;
    AVCodecContext* codec = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
    if (avcodec_open2(codec, codec->codec, nullptr) != 0) return d;
    AVPacket* packet = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(codec, picture) == 0) {
            d.width = picture->width;
            d.height = picture->height;
            d.centreLuma.push_back(
                picture->data[0][picture->height / 2 * picture->linesize[0] + picture->width / 2]);
            d.primaries = picture->color_primaries;
            d.transfer = picture->color_trc;
            d.matrix = picture->colorspace;
            d.range = picture->color_range;
        }
    };
    for (size_t i = 0; i < frames.size(); ++i) {
        std::vector<uint8_t> unit;
        if (i == 0)
            for (auto set :
                 {std::make_pair(meta.sps, meta.spsLength), std::make_pair(meta.pps, meta.ppsLength)}) {
                unit.insert(unit.end(), {0, 0, 0, 1});
                unit.insert(unit.end(), set.first, set.first + set.second);
            }
        unit.insert(unit.end(), {0, 0, 0, 1});
        unit.insert(unit.end(), frames[i].begin(), frames[i].end());
        unit.resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet->data = unit.data();
        packet->size = static_cast<int>(unit.size() - AV_INPUT_BUFFER_PADDING_SIZE);
        avcodec_send_packet(codec, packet);
        drain();
    }
    avcodec_send_packet(codec, nullptr);
    drain();
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    return d;
}

// Units in an encoded frame: the first bare, every later one after a 4-byte start code.
int unitCount(const std::vector<uint8_t>& frame) {
    int units = frame.empty() ? 0 : 1;
    for (size_t i = 0; i + 4 <= frame.size(); ++i)
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 0 && frame[i + 3] == 1) ++units;
    return units;
}

}  // namespace

TEST(VideoEncoderHandle, BehindASlowEncoderTheNewestPictureWinsAndTheReplacedAreCounted) {
    Rig rig(320, 240, 320, 240);
    rig.input.makeFreshestSlot();
    rig.input.initVideo(320, 240, 1);
    rig.handle->setEncoder(std::make_unique<SlowEncoder>(rig.context.config.video, 80ms));
    ASSERT_EQ(rig.handle->start(), 0);
    // Eight pictures, 15 ms apart, each a shade of grey: far faster than the encoder. The first
    // is taken before the others come, however late the thread got going.
    for (int i = 1; i <= 8; ++i) {
        rig.put(flat(320, 240, static_cast<uint8_t>(20 * i + 30), 128, 128), i * 15000);
        if (i == 1)
            for (int w = 0; w < 3000 && rig.input.frameCount() > 0; ++w) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(15ms);
    }
    // Until every picture was either encoded or replaced.
    std::vector<std::vector<uint8_t>> frames;
    for (int w = 0; w < 5000 && frames.size() + rig.input.replacedCount() < 8; ++w) {
        for (std::vector<uint8_t> f; rig.take(&f) >= 0;) frames.push_back(f);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_GE(frames.size(), 2u);
    EXPECT_LT(frames.size(), 8u) << "every picture was encoded: they queued behind the encoder";
    EXPECT_EQ(rig.input.replacedCount(), 8u - frames.size()) << "each picture is encoded or counted";

    const Decoded d = decodeAll(rig.meta, frames);
    ASSERT_EQ(d.centreLuma.size(), frames.size());
    EXPECT_NEAR(d.centreLuma.back(), 20 * 8 + 30, 3) << "the last picture shown is the newest";
    for (size_t i = 1; i < d.centreLuma.size(); ++i) EXPECT_GT(d.centreLuma[i], d.centreLuma[i - 1]);
}

TEST(VideoEncoderHandle, PicturesAreCutIntoOneSlicePerThreadAndSayTheirColours) {
    // One slice per core: each a unit of the frame, all decoded into one picture whose colour
    // description matches the BT.601 limited-range conversion.
    Rig rig(1280, 720, 1280, 720);
    ASSERT_EQ(rig.handle->start(), 0);
    rig.put(flat(1280, 720, 81, 90, 240), 10);
    ASSERT_TRUE(waitFor(rig.output, 1));
    std::vector<uint8_t> idr;
    ASSERT_EQ(rig.take(&idr), 1);
    EXPECT_EQ(unitCount(idr), rill_x264_thread_count(720));

    const Decoded d = decodeAll(rig.meta, {idr});
    ASSERT_EQ(d.centreLuma.size(), 1u);
    EXPECT_EQ(d.width, 1280);
    EXPECT_NEAR(d.centreLuma[0], 81, 3);
    EXPECT_EQ(d.primaries, AVCOL_PRI_SMPTE170M);
    EXPECT_EQ(d.transfer, AVCOL_TRC_SMPTE170M);
    EXPECT_EQ(d.matrix, AVCOL_SPC_SMPTE170M);
    EXPECT_EQ(d.range, AVCOL_RANGE_MPEG);
}

// A lower rung: encoded only while watched, from a key frame on, at its own size and at most at
// its frame rate; its key-frame requests are its own; rung 0 rests while only the lower rung is
// watched.
TEST(VideoEncoderHandle, ALowerRungEncodesTheSamePicturesWhileWatched) {
    Rig rig(320, 240, 320, 240);
    RillVideoEncoderBuffer lowOutput(20);
    RillVideoMeta lowMeta;
    RillVideoConfig low = rig.context.config.video;
    low.outWidth = 160, low.outHeight = 120, low.maxRate = 200, low.frame = 5;
    ASSERT_EQ(rig.handle->addRung(low, 5, &lowOutput, &lowMeta), 1u);
    ASSERT_EQ(rig.handle->start(), 0);
    const auto colour = flat(320, 240, 60, 100, 150);
    auto putPictures = [&](int n) {
        // 25 pictures a second, stamped with the clock the thread uses for a still screen.
        for (int i = 0; i < n; ++i) {
            rig.put(colour, rill_monotonic_us());
            std::this_thread::sleep_for(40ms);
        }
        std::this_thread::sleep_for(100ms);
    };
    auto takeAll = [](RillVideoEncoderBuffer& ring, std::vector<int>* types, std::vector<uint8_t>* first) {
        RillMediaFrame f;
        while (uint8_t* p = ring.takeFrame(&f)) {
            if (types->empty() && first) first->assign(p, p + f.length);
            types->push_back(f.frameType);
        }
    };

    // The thread has opened both encoders once rung 0's first frame is out.
    rig.put(colour, rill_monotonic_us());
    ASSERT_TRUE(waitFor(rig.output, 1));
    rig.output.reset();
    putPictures(5);
    std::vector<int> top, lower;
    takeAll(rig.output, &top, nullptr);
    takeAll(lowOutput, &lower, nullptr);
    EXPECT_EQ(top.size(), 5u);
    EXPECT_TRUE(lower.empty()) << "an unwatched rung was encoded";

    rig.handle->setWatchedRungs(0b11);
    putPictures(10);  // 0.4 s: 2 or 3 at 5 pictures a second
    top.clear();
    std::vector<uint8_t> firstLow;
    takeAll(rig.output, &top, nullptr);
    takeAll(lowOutput, &lower, &firstLow);
    EXPECT_EQ(top.size(), 10u);
    ASSERT_GE(lower.size(), 2u);
    EXPECT_LE(lower.size(), 3u);
    EXPECT_EQ(lower[0], RILL_FRAME_KEY) << "a rung that starts begins with a key frame";
    for (size_t i = 1; i < lower.size(); ++i) EXPECT_EQ(lower[i], RILL_FRAME_ORDINARY);
    expectDecodesTo(lowMeta, firstLow, 160, 120, 60, 100, 150);

    // Still screen: the lower rung's key frame is its own.
    rig.handle->requestKeyFrame(size_t{1}, 0);
    ASSERT_TRUE(waitFor(lowOutput, 1, 300ms));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(rig.output.frameCount(), 0u);
    lower.clear();
    takeAll(lowOutput, &lower, nullptr);
    EXPECT_EQ(lower, std::vector<int>{RILL_FRAME_KEY});

    // Only the lower rung watched: rung 0 rests.
    rig.handle->setWatchedRungs(0b10);
    putPictures(5);
    EXPECT_EQ(rig.output.frameCount(), 0u);
    EXPECT_GE(lowOutput.frameCount(), 1u);
}
