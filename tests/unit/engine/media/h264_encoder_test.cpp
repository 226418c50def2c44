// The x264 encoder and its parameter-set record, checked by decoding the output with ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/media/rill_h264_encoder_meta.h"
#include "engine/media/rill_h264_encoder_soft.h"

namespace {

struct Collected : RillEncoderCallback {
    struct Out {
        std::vector<uint8_t> bytes;
        int frameType;
    };
    std::vector<Out> frames;
    void onEncodedFrame(RillMediaFrame* f) override {
        frames.push_back({std::vector<uint8_t>(f->payload, f->payload + f->length), f->frameType});
    }
};

// A moving gradient so that every picture differs.
std::vector<uint8_t> picture(int w, int h, int n) {
    std::vector<uint8_t> p(w * h * 3 / 2, 128);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[y * w + x] = static_cast<uint8_t>(x + y * 2 + n * 5);
    return p;
}

std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (fgets(buf, sizeof(buf), p)) out += buf;
    pclose(p);
    return out;
}

const uint8_t kStartCode[4] = {0, 0, 0, 1};

// Writes the record's parameter sets and the frames as an Annex B stream to a file named `name`
// in the test's folder; returns its path.
std::string writeStream(const std::string& name, const RillVideoMeta& meta,
                        const std::vector<Collected::Out>& frames) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream file(path, std::ios::binary);
    auto unit = [&](const uint8_t* p, size_t len) {
        file.write(reinterpret_cast<const char*>(kStartCode), 4);
        file.write(reinterpret_cast<const char*>(p), len);
    };
    unit(meta.sps, meta.spsLength);
    unit(meta.pps, meta.ppsLength);
    for (const auto& f : frames) unit(f.bytes.data(), f.bytes.size());
    return path;
}

// The stream of writeStream decoded by ffmpeg: the I420 pictures back to back. ffmpeg must find no
// error in it.
std::string decodeStream(const std::string& name, const RillVideoMeta& meta,
                         const std::vector<Collected::Out>& frames) {
    const std::string path = writeStream(name, meta, frames);
    const std::string raw = path + ".yuv";
    EXPECT_EQ(
        run("ffmpeg -nostdin -v error -i " + path + " -f rawvideo -pix_fmt yuv420p -y " + raw + " 2>&1"), "");
    std::ifstream decoded(raw, std::ios::binary);
    std::string pictures((std::istreambuf_iterator<char>(decoded)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    std::remove(raw.c_str());
    return pictures;
}

// Hands one picture to the encoder.
void encodePicture(RillH264EncoderSoft& encoder, std::vector<uint8_t>& pic, int64_t pts, Collected* out) {
    RillMediaFrame frame;
    frame.payload = pic.data();
    frame.length = static_cast<int32_t>(pic.size());
    frame.pts = pts;
    encoder.encode(&frame, out);
}

// Encodes `count` moving pictures, one call each.
void encodePictures(RillH264EncoderSoft& encoder, int w, int h, int count, Collected* out) {
    for (int i = 0; i < count; ++i) {
        auto pic = picture(w, h, i);
        encodePicture(encoder, pic, i, out);
    }
}

class H264EncoderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        context.config.video.width = context.config.video.outWidth = 320;
        context.config.video.height = context.config.video.outHeight = 240;
    }
    RillContext context;
};

}  // namespace

TEST_F(H264EncoderTest, StreamDecodesWithRecordAndHonoursKeyFrameRequests) {
    RillVideoMeta meta;
    RillH264EncoderMeta builder;
    ASSERT_EQ(builder.buildVideoMeta(&meta, &context.config.video, &context.config.enc), 0);
    ASSERT_EQ(meta.ready, 1);
    const int n = meta.spsLength, m = meta.ppsLength;
    EXPECT_EQ(meta.sequenceHeaderLength, n + m + 16);
    const uint8_t head[] = {0x17, 0x00, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(0, memcmp(meta.sequenceHeader, head, sizeof(head)));
    EXPECT_EQ(meta.sps[0] & 0x1F, 7);
    EXPECT_EQ(meta.pps[0] & 0x1F, 8);
    EXPECT_EQ(meta.sequenceHeader[12], n);
    EXPECT_EQ(meta.sequenceHeader[15 + n], m);

    RillH264EncoderSoft encoder;
    ASSERT_EQ(encoder.init(&context, &context.config.video), 0);
    Collected out;
    const int kFrames = 12;
    for (int i = 0; i < kFrames; ++i) {
        if (i == 7) encoder.requestKeyFrame(0);
        if (i == 9) encoder.requestKeyFrame(1);  // other request words do nothing
        auto pic = picture(320, 240, i);
        encodePicture(encoder, pic, i * 100000, &out);
        ASSERT_EQ(out.frames.size(), static_cast<size_t>(i + 1)) << "picture " << i << " held back";
    }
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(i);
        const auto& f = out.frames[i];
        ASSERT_GT(f.bytes.size(), 4u);
        const int type = f.bytes[0] & 0x1F;
        EXPECT_EQ(type, (i == 0 || i == 7) ? 5 : 1) << "slice unit expected, no SPS/PPS/SEI inside";
        EXPECT_EQ(f.frameType, (i == 0 || i == 7) ? RILL_FRAME_KEY : RILL_FRAME_ORDINARY);
    }

    const std::string path = writeStream("rill_h264_test.h264", meta, out.frames);
    const std::string probe =
        run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
            "stream=width,height,nb_read_frames -of csv=p=0 " +
            path + " 2>&1");
    EXPECT_EQ(probe, "320,240," + std::to_string(kFrames) + "\n");
    std::remove(path.c_str());
}

TEST_F(H264EncoderTest, AnEncoderThatCannotKeepUpStepsToFasterPresetsUnderTheSameParameterSets) {
    // A capture interval of 1 us: every picture takes too long, so the encoder steps from
    // "faster" to "superfast" after a block of 8 pictures each, and stops there. The stream
    // still decodes with the parameter sets built for the configured preset; without the
    // setting it keeps its preset.
    for (const bool adapt : {true, false}) {
        SCOPED_TRACE(adapt ? "adaptPreset=1" : "adaptPreset=0");
        context.config.video.frame = 1000000;
        context.config.enc.preset = 3;
        context.config.enc.adaptPreset = adapt;
        RillVideoMeta meta;
        ASSERT_EQ(RillH264EncoderMeta().buildVideoMeta(&meta, &context.config.video, &context.config.enc), 0);
        RillH264EncoderSoft encoder;
        ASSERT_EQ(encoder.init(&context, &context.config.video), 0);
        Collected out;
        std::vector<int> presets;
        const int kFrames = 30;
        for (int i = 0; i < kFrames; ++i) {
            auto pic = picture(320, 240, i);
            encodePicture(encoder, pic, i, &out);
            presets.push_back(encoder.presetInUse());
        }
        ASSERT_EQ(out.frames.size(), static_cast<size_t>(kFrames));
        EXPECT_EQ(presets[6], 3);
        EXPECT_EQ(presets[7], adapt ? 2 : 3);
        EXPECT_EQ(presets[15], adapt ? 1 : 3);
        EXPECT_EQ(presets.back(), adapt ? 1 : 3);

        const std::string path = writeStream("rill_h264_speed_test.h264", meta, out.frames);
        EXPECT_EQ(run("ffmpeg -nostdin -v error -i " + path + " -f null - 2>&1"), "")
            << "the decoder found errors in the stream";
        EXPECT_EQ(run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                      "stream=nb_read_frames -of csv=p=0 " +
                      path + " 2>&1"),
                  std::to_string(kFrames) + "\n");
        std::remove(path.c_str());
    }
}

TEST_F(H264EncoderTest, AnEncodingWithItsOwnPresetDecodesWithTheParameterSetsBuiltForIt) {
    // A lower rung of the ladder at "superfast" under "faster" configured: one reference picture
    // instead of two, which its parameter sets must say, or every predicted slice is misread.
    context.config.enc.preset = 3;
    context.config.enc.adaptPreset = false;
    RillVideoConfig rung = context.config.video;
    rung.preset = 1;
    RillVideoMeta meta;
    ASSERT_EQ(RillH264EncoderMeta().buildVideoMeta(&meta, &rung, &context.config.enc), 0);
    RillH264EncoderSoft encoder;
    ASSERT_EQ(encoder.init(&context, &rung), 0);
    EXPECT_EQ(encoder.presetInUse(), 1);
    Collected out;
    encodePictures(encoder, 320, 240, 10, &out);
    ASSERT_EQ(out.frames.size(), 10u);
    const std::string path = writeStream("rill_h264_rung_preset_test.h264", meta, out.frames);
    EXPECT_EQ(run("ffmpeg -nostdin -v error -i " + path + " -f null - 2>&1"), "")
        << "the decoder found errors in the stream";
    std::remove(path.c_str());
}

TEST_F(H264EncoderTest, ABlockThatChangedIsCodedEvenWhenAllAroundItStandsStill) {
    // A still grey screen where one 4x4 spot of luma, and elsewhere one 4x4 spot of blue-difference
    // chroma only, change in every picture. Told that a block stands still, x264 skips it without
    // a look: a spot taken for still would keep the first picture's value.
    // Under a ceiling the still blocks are coded finer too.
    for (const int32_t ceiling : {0, 300}) {
        SCOPED_TRACE(ceiling);
        const int w = 320, h = 240, kFrames = 8;
        RillVideoConfig video = context.config.video;
        video.maxRate = ceiling;
        RillH264EncoderSoft encoder;
        RillVideoMeta meta;
        ASSERT_EQ(RillH264EncoderMeta().buildVideoMeta(&meta, &video, &context.config.enc), 0);
        ASSERT_EQ(encoder.init(&context, &video), 0);
        std::vector<uint8_t> pic(w * h * 3 / 2, 128);
        const size_t lumaSpot = 100 * w + 100, chromaSpot = w * h + 60 * (w / 2) + 120;
        auto spot = [&](std::vector<uint8_t>& p, size_t at, int stride, uint8_t value) {
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) p[at + y * stride + x] = value;
        };
        Collected out;
        for (int i = 0; i < kFrames; ++i) {
            spot(pic, lumaSpot, w, static_cast<uint8_t>(40 + 20 * i));
            spot(pic, chromaSpot, w / 2, static_cast<uint8_t>(200 - 12 * i));
            encodePicture(encoder, pic, i, &out);
        }
        ASSERT_EQ(out.frames.size(), static_cast<size_t>(kFrames));
        const std::string pictures = decodeStream("rill_h264_still_test.h264", meta, out.frames);
        ASSERT_EQ(pictures.size(), pic.size() * kFrames);
        const size_t last = pic.size() * (kFrames - 1);
        EXPECT_NEAR(static_cast<uint8_t>(pictures[last + lumaSpot + w + 1]), pic[lumaSpot + w + 1], 12);
        EXPECT_NEAR(static_cast<uint8_t>(pictures[last + chromaSpot + w / 2 + 1]),
                    pic[chromaSpot + w / 2 + 1], 12);
    }
}

TEST_F(H264EncoderTest, UnderACeilingTheMovingPartCannotCarryStillTextIsRefinedAndTheMovingPartCatchesUp) {
    // The left half is bars that move and change their shade in every picture, more than the
    // ceiling carries even at the coarsest quantizer; the right half is still text-like detail.
    // Then the bars stop. The text must come out sharp while the bars still move, and once they
    // stop every block must come to show the last picture.
    // The configured preset, and "ultrafast", which turns off the adaptive quantizer that x264
    // reads the offsets with.
    const int w = 320, h = 240, kMoving = 50, kStill = 40;
    for (const int32_t preset : {-1, 0}) {
        SCOPED_TRACE(preset);
        RillVideoConfig video = context.config.video;
        video.frame = 25;
        video.maxRate = 150;  // kbit/s
        video.preset = preset;
        context.config.enc.adaptPreset = false;  // a busy machine must not change what is measured
        RillH264EncoderSoft encoder;
        RillVideoMeta meta;
        ASSERT_EQ(RillH264EncoderMeta().buildVideoMeta(&meta, &video, &context.config.enc), 0);
        ASSERT_EQ(encoder.init(&context, &video), 0);
        std::vector<uint8_t> pic(w * h * 3 / 2, 128);
        uint32_t seed = 7;
        auto random = [&seed] {
            seed = seed * 1103515245 + 12345;
            return seed >> 16;
        };
        for (int y = 0; y < h; ++y)
            for (int x = w / 2; x < w; ++x) pic[y * w + x] = (y % 16 < 12 && random() % 4 == 0) ? 30 : 235;
        Collected out;
        for (int i = 0; i < kMoving + kStill; ++i) {
            if (i < kMoving)
                for (int y = 0; y < h; ++y) {
                    // bars that move down 3 lines a picture and change their shade
                    const int shade = ((y + 3 * i) / 12 * 37 + i * 5) & 0xFF;
                    for (int x = 0; x < w / 2; ++x) pic[y * w + x] = static_cast<uint8_t>(shade);
                    if (y % 2 == 0)
                        for (int x = 0; x < w / 4; ++x) {
                            pic[w * h + y / 2 * (w / 2) + x] = static_cast<uint8_t>(255 - shade);
                            pic[w * h * 5 / 4 + y / 2 * (w / 2) + x] = static_cast<uint8_t>(shade * 3);
                        }
                }
            encodePicture(encoder, pic, i, &out);
        }
        ASSERT_EQ(out.frames.size(), static_cast<size_t>(kMoving + kStill));
        const std::string pictures = decodeStream("rill_h264_budget_test.h264", meta, out.frames);
        ASSERT_EQ(pictures.size(), pic.size() * (kMoving + kStill));
        // The luma PSNR of columns [x0, x1) of decoded picture n against the source's last picture.
        auto psnr = [&](int n, int x0, int x1) {
            double sum = 0;
            for (int y = 0; y < h; ++y)
                for (int x = x0; x < x1; ++x) {
                    const double d =
                        static_cast<uint8_t>(pictures[pic.size() * n + y * w + x]) - pic[y * w + x];
                    sum += d * d;
                }
            return 10 * std::log10(255.0 * 255.0 / std::max(sum / ((x1 - x0) * h), 1e-3));
        };
        // Measured: the text 32.9 dB, and 25.0 dB when every changed block is coded in each picture
        // (the moving part then needs x264's emergency quantizers, which drop the still offsets).
        EXPECT_GT(psnr(kMoving - 1, w / 2 + 16, w), 29.0) << "the still text, while the rest moves";
        EXPECT_GT(psnr(kMoving + kStill - 1, 0, w), 30.0) << "the whole picture, after the motion stopped";
    }
}
