// The engine's media configuration: six records, always in this order inside the context.
//
// "rill_config.ini" in the working directory may set any of the keys below, one section per
// record; a missing file, section or key leaves the default shown here.
//
//   [audio]  sample frameSize bitrate channel usingMono hasAec echoPath aecBufferFrames
//            audioCacheSize audioCacheNum audioPlayCacheNum hasAudioHeader audioEncoderType
//            audioDecoderType audioPlayType aIndex aSubIndex
//   [video]  width height outWidth outHeight rate frame rotate bitDepth videoCacheNum
//            evideoCacheNum videoPlayCacheNum videoCaptureFormat videoEncoderFormat
//            videoDecoderFormat videoEncoderType videoDecoderType videoEncHwType videoDecHwType
//            vIndex
//   [enc]    preset level_idc profile keyint_max enc_threads gop createMeta adaptPreset
//   [sys]    isMultCamera mediaServer transType usingDataServer rtmpPort srtPort rtcPort
//            rtcLocalPort httpPort dataPort hasLogFile logLevel cameraCount rtcServerIP
//            cameraIndexs rtmpServerIP srtServerIP httpServerIP dataServerIP
//   [rtc]    sessionTimeout usingDatachannel sendTwcc audioQueueCount videoQueueCount
//            announcedIps allowedOrigins handshakeTimeout maxViewers handshakesPerAddress
//            requestsPerAddress
//   [ladder] ladder topRate rungs keepShare upHold rungPreset (see rill_ladder_config.h)
//
// `announcedIps` (our addition) is a comma-separated list of IPv4 addresses that sessions put
// into their answer candidates instead of the addresses of the host's interfaces, e.g.
// "announcedIps=192.0.2.7,192.0.2.8" behind NAT or a relay. Empty (the default) means the
// interface list. `allowedOrigins` (ours too) lists the web pages, beside the station's own,
// that may ask for the screen from a browser. `adaptPreset` (ours, default 1) lets the x264
// encoder step from its preset to faster ones, down to "superfast", while its pictures take
// longer than the time between two captured pictures, and back when they fit again; 0 keeps
// the preset whatever the pictures cost.
//
// The signalling port is open to the whole LAN, so what offers may cost is bounded (our additions
// too): `maxViewers` (default 256) sessions at once, those still in their handshake included;
// `handshakesPerAddress` (default 4) sessions still in their handshake from one source address (a
// page asks once per play and its handshake takes well under a second, so a host needs one or two;
// four leaves room for reloads and several tabs, while one host can hold at most four places until
// the handshake deadline, and 64 hosts are needed to fill the default 256); `requestsPerAddress`
// (default 16) signalling requests one source address may make at once, refilled at a quarter of
// that a second. An offer beyond the first two gets 503, a request beyond the third 429, at once.
// 0 turns a limit off (load tests that play many viewers from one address do so for the two
// per-address ones).
//
// Several values are fixed in code after the file has been read; see
// RillContext::applyFixedValues.
#pragma once

#include <cstdint>

#include "engine/core/rill_ladder_config.h"

// [sys] mediaServer: the form of the signalling request an outgoing session sends.
enum RillSignalForm : int32_t {
    RILL_SIGNAL_SRS = 0,               // and every value not named here
    RILL_SIGNAL_MEDIA_SERVER_API = 1,  // the media server's own API
    RILL_SIGNAL_P2P = 9,               // another station
};

// [sys] transType: what the media packager makes of each encoded frame.
enum RillOutputMode : int32_t {
    RILL_OUTPUT_FLV_TAGS = 0,  // and every value not named here
    RILL_OUTPUT_RTP = 2,       // the raw payloads, for RTP
};

struct RillAudioConfig {
    int32_t sample = 44100;
    int32_t frameSize = 1024;
    int32_t bitrate = 128;
    int32_t channel = 2;
    int32_t usingMono = 0;
    int32_t hasAec = 0;
    int32_t echoPath = 10;
    int32_t aecBufferFrames = 0;
    int32_t audioCacheSize = 100;
    int32_t audioCacheNum = 100;
    int32_t audioPlayCacheNum = 10;
    int32_t hasAudioHeader = 0;
    int32_t audioEncoderType = 0;  // RillAudioCodec: 1 MP3, 2 Speex, 3 Opus, other AAC
    int32_t audioDecoderType = 0;  // RillAudioCodec: 2 Speex, 0 AAC, other Opus
    int32_t audioPlayType = 0;
    int32_t aIndex = 0;
    int32_t aSubIndex = 0;
};

struct RillVideoConfig {
    int32_t width = 1280;
    int32_t height = 720;
    int32_t outWidth = 1280;
    int32_t outHeight = 720;
    int32_t rate = 2048;  // kbit/s
    int32_t frame = 10;   // frames per second
    int32_t rotate = 0;
    int32_t bitDepth = 8;
    // kbit/s ceiling of the encoder's rate (its VBV), 0 for none; set per rung of the ladder, not
    // read from the file.
    int32_t maxRate = 0;
    // x264 preset index of this encoding, -1 for [enc] preset; set per rung of the ladder, not read
    // from the file.
    int32_t preset = -1;
    int32_t videoCacheNum = 50;
    int32_t evideoCacheNum = 50;
    int32_t videoPlayCacheNum = 5;
    int32_t videoCaptureFormat = 0;
    int32_t videoEncoderFormat = 1;
    int32_t videoDecoderFormat = 1;
    int32_t videoEncoderType = 0;  // RillVideoCodec: 0 H.264, 1 H.265
    int32_t videoDecoderType = 0;  // RillVideoCodec; any value but 1 reads as H.264
    int32_t videoEncHwType = 0;
    int32_t videoDecHwType = 0;
    int32_t vIndex = 0;
    // Where the screen capture reads the desktop: "auto" (Wayland on a Wayland session, else
    // X11), "x11" or "wayland".
    char captureLayer[16] = "auto";
};

struct RillEncConfig {
    int32_t preset = 3;
    int32_t level_idc = 31;
    int32_t profile = 0;
    int32_t keyint_max = 30;
    int32_t enc_threads = 4;
    int32_t gop = 30;
    bool createMeta = true;  // any non-zero value in the file reads as 1
    bool adaptPreset = true;
};

// The encoder settings of one encoding: [enc], with the encoding's own preset when it has one.
// The encoder and the builder of its parameter sets must both use them, or a decoder reads the
// encoder's slices with another encoder's picture parameters.
inline RillEncConfig rill_enc_for(const RillEncConfig& enc, const RillVideoConfig& video) {
    RillEncConfig e = enc;
    if (video.preset >= 0) e.preset = video.preset;
    return e;
}

struct RillSysConfig {
    int32_t isMultCamera = 0;
    int32_t mediaServer = 0;  // a RillSignalForm
    int32_t transType = 0;    // a RillOutputMode
    int32_t usingDataServer = 0;
    int32_t rtmpPort = 1935;
    int32_t srtPort = 8080;
    int32_t rtcPort = 1985;
    int32_t rtcLocalPort = 16000;  // next local UDP port to give to a session
    int32_t httpPort = 8080;       // port of the local signalling server
    int32_t dataPort = 9999;
    int32_t hasLogFile = 0;
    int32_t logLevel = 1;
    int32_t cameraCount = 3;
    char localIp[32] = "";  // not read from the file; filled in when the first session starts
    char rtcServerIP[20] = "127.0.0.1";
    char cameraIndexs[50] = "1";
    char rtmpServerIP[20] = "127.0.0.1";
    char srtServerIP[20] = "127.0.0.1";
    char httpServerIP[20] = "127.0.0.1";
    char dataServerIP[20] = "127.0.0.1";
};

struct RillRtcConfig {
    int32_t sessionTimeout = 30000000;  // microseconds of silence before a session is removed
    // Microseconds from the answer to a finished DTLS handshake; a session that has not made it
    // by then is removed (our addition).
    int32_t handshakeTimeout = 30000000;
    int32_t usingDatachannel = 1;
    int32_t sendTwcc = 0;
    int32_t audioQueueCount = 5;
    int32_t videoQueueCount = 5;
    // What offers may cost (see above): sessions at once, sessions of one address still in their
    // handshake, signalling requests of one address at once.
    int32_t maxViewers = 256;
    int32_t handshakesPerAddress = 4;
    int32_t requestsPerAddress = 16;
    char announcedIps[256] = "";  // comma-separated IPv4 list for answer candidates; empty: interfaces
    // Comma-separated web origins ("http://host:port") whose pages may ask for the screen, beside
    // the station's own pages; requests without an Origin header are answered when their Host is
    // the station's (engine/signal/host_policy.h), which these hosts and announcedIps are too.
    char allowedOrigins[512] = "";
};

struct RillMediaConfig {
    RillAudioConfig audio;
    RillVideoConfig video;
    RillEncConfig enc;
    RillSysConfig sys;
    RillRtcConfig rtc;
    RillLadderConfig ladder;
};
