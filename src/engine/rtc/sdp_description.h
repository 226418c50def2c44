// The parsed form of a peer's SDP (RFC 8866) and the parser that reads it. The parser keeps only
// what the transport uses and rejects malformed lines with error 5012.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rtc {

extern const char kTwccExtensionUri[];
// The sender's playout-delay limits: with no minimum a browser shows each picture as soon as it
// is decoded instead of smoothing a stream that may pause for seconds on a still desktop.
extern const char kPlayoutDelayExtensionUri[];

struct SdpPayload {
    int type = -1;
    std::string encoding;  // as written ("H264", "opus", ...)
    int clock = 0;
    int channels = 0;
    std::vector<std::string> feedback;  // rtcp-fb values ("nack", "nack pli", "transport-cc")
    std::string fmtp;
};

struct SdpSsrc {
    uint32_t ssrc = 0;
    std::string cname, msid, label;
};

struct SdpSsrcGroup {
    std::string semantics;  // "FID", "FEC", ...
    std::vector<uint32_t> ssrcs;
};

struct SdpCandidate {
    std::string address, type;
    int port = 0;
};

struct SdpIceDtls {
    std::string ufrag, pwd, options, fingerprint, setup;
};

struct SdpMedia {
    std::string kind;  // "audio", "video", "application", ...
    int port = 0;
    std::string protocol;
    std::vector<std::string> formats;  // the m-line's format list as written
    std::string mid;
    std::string direction = "sendrecv";  // sendrecv, sendonly, recvonly, inactive
    std::vector<SdpPayload> payloads;    // one per numeric format, in m-line order
    std::vector<std::pair<int, std::string>> extmaps;
    std::vector<SdpSsrc> ssrcs;
    std::vector<SdpSsrcGroup> ssrcGroups;
    std::vector<SdpCandidate> candidates;
    std::string msid;
    SdpIceDtls ice;
    bool rtcpMux = false, rtcpRsize = false;

    SdpPayload* findPayload(int type);
    const SdpPayload* findPayload(int type) const;
};

struct SdpDescription {
    int version = -1;
    std::string origin, sessionName;
    std::vector<std::string> bundle;
    std::string msidSemantic;
    SdpIceDtls ice;  // session-level attributes
    std::vector<SdpMedia> media;
};

// Parses SDP text (LF or CRLF line ends). Returns 0 or 5012, logging the reason.
int parseSdp(const char* text, size_t length, SdpDescription& out);

// True for "H264" payloads with packetization-mode=1; *rank orders profiles: 0 is 42e01f,
// 1 another constrained-baseline level, 2 baseline, 3 anything else.
bool h264PacketizationMode1(const SdpPayload& payload, int* rank);

}  // namespace rtc
