/*
 * Fills the media configuration from an ini file, then overrides chosen values in code. loadConfig
 * builds the path from the working directory, reads each section with built-in defaults in a fixed
 * order, and then calls the reader-taking onInitDone hook. applyFixedValues must follow it so the
 * program's fixed choices win over the file. After that, sys.rtcLocalPort is reused by
 * takeSessionPort as a running counter over the session port range.
 */
#include "engine/core/rill_context.h"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "base/rill_ini_impl.h"
#include "base/rill_log.h"
#include "base/rill_random.h"
#include "base/signalling_port.h"
#include "engine/core/rill_codec.h"
#include "engine/core/rill_video_buffer.h"

// The hook is virtual, but it is called from the base constructor, so this always runs
// RillContext's empty version and never a subclass override.
RillContext::RillContext() {
    onInitDone();
}

// Closes the engine log file, which applyFixedValues opens or leaves off depending on the file's
// hasLogFile.
RillContext::~RillContext() {
    rill_log_close_file();
}

void RillContext::loadConfig(const char* fileName) {
    char cwd[4096];
    std::string path;
    // Without a working directory or a file name, the reader is given a null path rather than a
    // relative one.
    const bool haveCwd = getcwd(cwd, sizeof cwd) != nullptr && fileName != nullptr;
    if (haveCwd) path = std::string(cwd) + "/" + fileName;
    RillIniImpl ini(haveCwd ? path.c_str() : nullptr);

    // Each reader fills only its own struct. The ladder comes last because it logs through the log
    // settings already in place.
    readAudio(ini);
    readVideo(ini);
    readSys(ini);
    readEnc(ini);
    readRtc(ini);
    readLadder(ini);
    // Lets a subclass read further keys from the same reader once every section is filled.
    onInitDone(ini);
}

void RillContext::readAudio(const RillIniImpl& ini) {
    RillAudioConfig& a = config.audio;
    const char* s = "audio";
    a.sample = ini.readIntValue(s, "sample", 44100);
    a.frameSize = ini.readIntValue(s, "frameSize", 1024);
    a.bitrate = ini.readIntValue(s, "bitrate", 128);
    a.channel = ini.readIntValue(s, "channel", 2);
    a.usingMono = ini.readIntValue(s, "usingMono", 0);
    a.hasAec = ini.readIntValue(s, "hasAec", 0);
    a.echoPath = ini.readIntValue(s, "echoPath", 10);
    a.aecBufferFrames = ini.readIntValue(s, "aecBufferFrames", 0);
    a.audioCacheSize = ini.readIntValue(s, "audioCacheSize", 100);
    a.audioCacheNum = ini.readIntValue(s, "audioCacheNum", 100);
    a.audioPlayCacheNum = ini.readIntValue(s, "audioPlayCacheNum", 10);
    a.hasAudioHeader = ini.readIntValue(s, "hasAudioHeader", 0);
    a.audioEncoderType = ini.readIntValue(s, "audioEncoderType", 0);
    a.audioDecoderType = ini.readIntValue(s, "audioDecoderType", 0);
    a.audioPlayType = ini.readIntValue(s, "audioPlayType", 0);
    a.aIndex = ini.readIntValue(s, "aIndex", 0);
    a.aSubIndex = ini.readIntValue(s, "aSubIndex", 0);

    // Mono speech profile.
    if (a.usingMono != 0) {
        // Mono raises both codec types to at least 2. A default 0 becomes 2, which the decoder
        // reads as Speex and the encoder, not being 3, as AAC. A configured 3 stays Opus.
        a.audioEncoderType = std::max(a.audioEncoderType, 2);
        a.audioDecoderType = std::max(a.audioDecoderType, 2);
        a.channel = 1;
        a.sample = 16000;
        // 320 samples at 16000 Hz make a 20 ms frame.
        a.frameSize = 320;
    }
}

void RillContext::readVideo(const RillIniImpl& ini) {
    RillVideoConfig& v = config.video;
    const char* s = "video";
    v.width = ini.readIntValue(s, "width", 1280);
    v.height = ini.readIntValue(s, "height", 720);
    v.outWidth = ini.readIntValue(s, "outWidth", 1280);
    v.outHeight = ini.readIntValue(s, "outHeight", 720);
    v.rate = ini.readIntValue(s, "rate", 2048);
    v.frame = ini.readIntValue(s, "frame", 10);
    v.rotate = ini.readIntValue(s, "rotate", 0);
    v.bitDepth = ini.readIntValue(s, "bitDepth", 8);
    v.videoCacheNum = ini.readIntValue(s, "videoCacheNum", 50);
    v.evideoCacheNum = ini.readIntValue(s, "evideoCacheNum", 50);
    v.videoPlayCacheNum = ini.readIntValue(s, "videoPlayCacheNum", 5);
    v.videoCaptureFormat = ini.readIntValue(s, "videoCaptureFormat", 0);
    v.videoEncoderFormat = ini.readIntValue(s, "videoEncoderFormat", 1);
    v.videoDecoderFormat = ini.readIntValue(s, "videoDecoderFormat", 1);
    v.videoEncoderType = ini.readIntValue(s, "videoEncoderType", 0);
    v.videoDecoderType = ini.readIntValue(s, "videoDecoderType", 0);
    v.videoEncHwType = ini.readIntValue(s, "videoEncHwType", 0);
    v.videoDecHwType = ini.readIntValue(s, "videoDecHwType", 0);
    v.vIndex = ini.readIntValue(s, "vIndex", 0);
    ini.readStringValue(s, "captureLayer", v.captureLayer, "auto");
}

void RillContext::readSys(const RillIniImpl& ini) {
    RillSysConfig& y = config.sys;
    const char* s = "sys";
    y.isMultCamera = ini.readIntValue(s, "isMultCamera", 0);
    y.mediaServer = ini.readIntValue(s, "mediaServer", 0);
    y.transType = ini.readIntValue(s, "transType", 0);
    y.usingDataServer = ini.readIntValue(s, "usingDataServer", 0);
    // httpPort and srtPort both default to 8080, but applyFixedValues later replaces httpPort with
    // kSignallingPort.
    y.rtmpPort = ini.readIntValue(s, "rtmpPort", 1935);
    y.srtPort = ini.readIntValue(s, "srtPort", 8080);
    y.rtcPort = ini.readIntValue(s, "rtcPort", 1985);
    // applyFixedValues overwrites this with a random start, and takeSessionPort then advances it
    // as its counter.
    y.rtcLocalPort = ini.readIntValue(s, "rtcLocalPort", 16000);
    y.httpPort = ini.readIntValue(s, "httpPort", 8080);
    y.dataPort = ini.readIntValue(s, "dataPort", 9999);
    y.hasLogFile = ini.readIntValue(s, "hasLogFile", 0);
    y.logLevel = ini.readIntValue(s, "logLevel", 1);
    y.cameraCount = ini.readIntValue(s, "cameraCount", 3);
    ini.readStringValue(s, "rtcServerIP", y.rtcServerIP, "127.0.0.1");
    ini.readStringValue(s, "cameraIndexs", y.cameraIndexs, "1");
    ini.readStringValue(s, "rtmpServerIP", y.rtmpServerIP, "127.0.0.1");
    ini.readStringValue(s, "srtServerIP", y.srtServerIP, "127.0.0.1");
    ini.readStringValue(s, "httpServerIP", y.httpServerIP, "127.0.0.1");
    ini.readStringValue(s, "dataServerIP", y.dataServerIP, "127.0.0.1");
}

void RillContext::readEnc(const RillIniImpl& ini) {
    RillEncConfig& e = config.enc;
    const char* s = "enc";
    e.preset = ini.readIntValue(s, "preset", 3);
    e.level_idc = ini.readIntValue(s, "level_idc", 31);
    e.profile = ini.readIntValue(s, "profile", 0);
    e.keyint_max = ini.readIntValue(s, "keyint_max", 30);
    e.enc_threads = ini.readIntValue(s, "enc_threads", 4);
    e.gop = ini.readIntValue(s, "gop", 30);
    // Stored as booleans, so any non-zero value enables them. applyFixedValues forces createMeta
    // on in any case.
    e.createMeta = ini.readIntValue(s, "createMeta", 1) != 0;
    e.adaptPreset = ini.readIntValue(s, "adaptPreset", 1) != 0;
}

void RillContext::readRtc(const RillIniImpl& ini) {
    RillRtcConfig& r = config.rtc;
    const char* s = "rtc";
    r.sessionTimeout = ini.readIntValue(s, "sessionTimeout", 30000000);
    r.usingDatachannel = ini.readIntValue(s, "usingDatachannel", 1);
    r.sendTwcc = ini.readIntValue(s, "sendTwcc", 0);
    r.audioQueueCount = ini.readIntValue(s, "audioQueueCount", 5);
    r.videoQueueCount = ini.readIntValue(s, "videoQueueCount", 5);
    // Empty defaults leave both lists blank when the keys are missing.
    ini.readStringValue(s, "announcedIps", r.announcedIps, "");
    ini.readStringValue(s, "allowedOrigins", r.allowedOrigins, "");
    r.handshakeTimeout = ini.readIntValue(s, "handshakeTimeout", 30000000);
    r.maxViewers = ini.readIntValue(s, "maxViewers", 256);
    r.handshakesPerAddress = ini.readIntValue(s, "handshakesPerAddress", 4);
    r.requestsPerAddress = ini.readIntValue(s, "requestsPerAddress", 16);
}

int32_t RillContext::takeSessionPort() {
    int32_t& next = config.sys.rtcLocalPort;
    // A value outside the range, such as a file value under 10000 when applyFixedValues was
    // skipped, restarts the counter at 10000.
    if (next < kSessionPortFirst || next > kSessionPortLast) next = kSessionPortFirst;
    const int32_t port = next;
    // Example: a counter of 65535 returns 65535 and wraps to 10000, and a counter of 12000 returns
    // 12000 and moves to 12001.
    next = port == kSessionPortLast ? kSessionPortFirst : port + 1;
    return port;
}

void RillContext::readLadder(const RillIniImpl& ini) {
    RillLadderConfig& l = config.ladder;
    const char* s = "ladder";
    // Normalised to 0 or 1, so a value such as 5 still counts as enabled.
    l.enabled = ini.readIntValue(s, "ladder", 1) != 0 ? 1 : 0;
    const int32_t top = ini.readIntValue(s, "topRate", 8000);
    // Out-of-range values fall back to 8000 instead of being clamped, so both 50 and 300000 give
    // 8000.
    l.topRate = top >= 100 && top <= 200000 ? top : 8000;
    // The top rung is full size with every captured picture (fps 0) and topRate as its ceiling.
    // rill_parse_rungs checks the first lower rung against it, so each lower rung's kbps must be
    // under topRate.
    l.rung[0] = RillRungConfig{100, 0, l.topRate};
    // keepShare, upHold and rungPreset follow the same rule: any value outside its range takes the
    // default.
    const int32_t keep = ini.readIntValue(s, "keepShare", 75);
    l.keepPercent = keep >= 50 && keep <= 125 ? keep : 75;
    const int32_t hold = ini.readIntValue(s, "upHold", 2000);
    l.upHoldMs = hold >= 0 && hold <= 30000 ? hold : 2000;
    const int32_t preset = ini.readIntValue(s, "rungPreset", 1);
    l.rungPreset = preset >= 0 && preset <= 4 ? preset : 1;
    char rungs[256];
    ini.readStringValue(s, "rungs", rungs, RillLadderConfig::kDefaultRungs);
    // On failure, rill_parse_rungs has already put either the default list or the top rung alone
    // in place, so count above 1 tells the log line which one it was.
    if (!rill_parse_rungs(rungs, &l))
        rill_log_line(RILL_LOG_ERROR, "[ladder] rungs \"%s\" cannot be read; %s", rungs,
                      l.count > 1 ? "using the default rungs" : "only the top rung is encoded");
    // Done after parsing, so a malformed list is still logged even when the ladder is off.
    if (!l.enabled) {
        // Today's single stream: one encoding, no ceiling.
        l.count = 1;
        l.rung[0].kbps = 0;
    }
}

// Runs once after loadConfig. Everything assigned here replaces what the file said, including 48
// kHz stereo, AEC on and the cache counts.
void RillContext::applyFixedValues() {
    RillAudioConfig& a = config.audio;
    RillVideoConfig& v = config.video;
    RillEncConfig& e = config.enc;
    RillSysConfig& y = config.sys;

    v.videoEncoderFormat = RILL_PIX_I420;
    e.createMeta = true;
    a.usingMono = 0;
    a.sample = 48000;
    a.channel = 2;
    a.hasAec = 1;
    // The chained assignment sets all three audio cache counts to 8, and the next line sets all
    // three video counts to 10.
    a.audioCacheNum = a.audioCacheSize = a.audioPlayCacheNum = 8;
    v.videoCacheNum = v.evideoCacheNum = v.videoPlayCacheNum = 10;
    a.audioEncoderType = RILL_AUDIO_OPUS;
    e.enc_threads = 4;

    // The log follows the file's values, not the program's.
    rill_log_set_threshold(y.logLevel);
    rill_log_enable_file(y.hasLogFile);

    // The signalling port and P2P mode are fixed in code, whatever sys says.
    y.httpPort = kSignallingPort;
    y.mediaServer = RILL_SIGNAL_P2P;
    // For a non-negative rill_random(), the start lies in 10000..24999. takeSessionPort moves any
    // value outside its range back to 10000.
    y.rtcLocalPort = kSessionPortFirst + rill_random() % 15000;
    v.videoEncoderType = RILL_VIDEO_H264;
    // Viewers decode only the raw payloads of output mode 2.
    y.transType = RILL_OUTPUT_RTP;
}
