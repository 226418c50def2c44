/*
 * Chooses the local media sections and writes them out as SDP text. planAnswerSections (or
 * defaultSections for an outgoing offer) produces LocalSection entries that go into
 * LocalSdpParams. writeLocalSdp then writes the session lines and one block per section through
 * SdpWriter, which refuses to grow past a fixed 12,288-byte area. The finished text is rewritten
 * for its destination: escaped for a JSON string on the answering side, or given LF line ends on
 * the offering side. unescapeSdp reverses the answering form.
 */
#include "engine/rtc/sdp_answer.h"

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "base/rill_log.h"
#include "engine/rtc/rtc_errors.h"

namespace rtc {

namespace {

constexpr size_t kSdpArea = 12288;

// Appends formatted lines with CRLF into the fixed area; fails instead of growing past it.
class SdpWriter {
  public:
    // n is the length vsnprintf wanted to write, so a line too long for buf also fails the size
    // check rather than being stored cut. The text plus its CRLF stays below kSdpArea, at most
    // 12,287 bytes.
    bool line(const char* fmt, ...) RILL_PRINTF_LIKE(2, 3) {
        char buf[kSdpArea];
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
        if (n < 0 || text_.size() + static_cast<size_t>(n) + 2 >= kSdpArea) return false;
        text_.append(buf, static_cast<size_t>(n)).append("\r\n");
        return true;
    }
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

// direction names what the peer does, so the local attribute mirrors it: the peer sending means
// this end only receives.
const char* directionText(int direction) {
    switch (direction) {
        case RILL_DIR_PEER_SENDS:
            return "recvonly";
        case RILL_DIR_PEER_RECEIVES:
            return "sendonly";
        default:
            return "sendrecv";
    }
}

const char* kindName(SectionKind k) {
    return k == SectionKind::Audio ? "audio" : k == SectionKind::Video ? "video" : "application";
}

// data selects the data-channel variant, the only one with ice-options:trickle. The answerer takes
// passive DTLS setup, while an offer leaves the role open with actpass.
bool writeIce(SdpWriter& w, const LocalSdpParams& p, bool data) {
    return w.line("c=IN IP4 0.0.0.0") && w.line("a=ice-ufrag:%s", p.ufrag.c_str()) &&
           w.line("a=ice-pwd:%s", p.pwd.c_str()) && (!data || w.line("a=ice-options:trickle")) &&
           w.line("a=fingerprint:sha-256 %s", p.fingerprint.c_str()) &&
           w.line("a=setup:%s", p.answerer ? "passive" : "actpass");
}

// One host candidate per address, all on p.port, skipping any address containing "127.0.0"; index
// counts only written lines, so numbering has no gaps.
bool writeCandidates(SdpWriter& w, const LocalSdpParams& p) {
    int index = 0;
    for (const auto& a : p.addresses) {
        if (a.find("127.0.0") != std::string::npos) continue;
        if (!w.line("a=candidate:%d 1 udp 2130706431 %s %d typ host generation 0", index++, a.c_str(),
                    p.port))
            return false;
    }
    return true;
}

int fail(const char* what) {
    return rill_log_error_code(RTC_ERROR_SDP, "%s", what);
}

// Writes the m-line and common attributes, then codec attributes, then ssrc lines and candidates.
// Returns 0, or fail's error code at the first line that does not fit or on a zero ssrc.
int writeRtpSection(SdpWriter& w, const LocalSdpParams& p, const LocalSection& s, int direction) {
    const bool audio = s.kind == SectionKind::Audio;
    char formats[64];
    // Example: video with codec 125 and red 114 lists "125 114"; audio never lists RED.
    if (audio || s.redPayloadType < 0)
        snprintf(formats, sizeof formats, "%d", s.codecPayloadType);
    else
        snprintf(formats, sizeof formats, "%d %d", s.codecPayloadType, s.redPayloadType);
    if (!w.line("m=%s 9 UDP/TLS/RTP/SAVPF %s", kindName(s.kind), formats) || !writeIce(w, p, false) ||
        !w.line("a=mid:%s", s.mid.c_str()) ||
        !w.line("a=extmap:%d %s", p.twccExtensionId, kTwccExtensionUri) ||
        !w.line("a=%s", directionText(direction)) || !w.line("a=rtcp-mux") || !w.line("a=rtcp-rsize"))
        return fail("encode media description failed");
    const int pt = s.codecPayloadType;
    bool ok;
    if (audio) {
        ok = w.line("a=rtpmap:%d opus/%d/%d", pt, p.audioSample, p.audioChannels) &&
             w.line("a=rtcp-fb:%d transport-cc", pt) && w.line("a=fmtp:%d minptime=10;useinbandfec=1", pt);
    } else {
        // The playout-delay extmap appears only when planAnswerSections took the offer's id for
        // it, and the RED rtpmap only when a RED type was taken.
        ok = (s.playoutDelayExtensionId == 0 ||
              w.line("a=extmap:%d %s", s.playoutDelayExtensionId, kPlayoutDelayExtensionUri)) &&
             w.line("a=rtpmap:%d %s/90000", pt, p.videoCodec == RILL_VIDEO_H265 ? "H265" : "H264") &&
             w.line("a=rtcp-fb:%d transport-cc", pt) && w.line("a=rtcp-fb:%d nack", pt) &&
             w.line("a=rtcp-fb:%d nack pli", pt) &&
             w.line("a=fmtp:%d level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=%s", pt,
                    s.profileLevelId.c_str()) &&
             (s.redPayloadType < 0 || w.line("a=rtpmap:%d red/90000", s.redPayloadType));
    }
    if (!ok) return fail("encode media payload failed");
    const uint32_t ssrc = audio ? p.audioSsrc : p.videoSsrc;
    const std::string& track = audio ? p.audioTrackId : p.videoTrackId;
    if (ssrc == 0) return fail("invalid ssrc");
    if (!w.line("a=ssrc:%u cname:%s", ssrc, p.cname.c_str()) ||
        !w.line("a=ssrc:%u msid:- %s", ssrc, track.c_str()) || !w.line("a=ssrc:%u mslabel:-", ssrc) ||
        !w.line("a=ssrc:%u label:%s", ssrc, track.c_str()))
        return fail("encode ssrc failed");
    if (!writeCandidates(w, p)) return fail("encode media description failed");
    return 0;
}

int writeDataSection(SdpWriter& w, const LocalSdpParams& p, const LocalSection& s) {
    if (!w.line("m=application 9 UDP/DTLS/SCTP webrtc-datachannel") || !writeIce(w, p, true) ||
        !w.line("a=mid:%s", s.mid.c_str()) || !w.line("a=sctp-port:5000") || !writeCandidates(w, p))
        return fail("encode media description failed");
    return 0;
}

// Echoes the offer's m-line with port 0, which marks the section rejected, with each format after
// a space: kind video, protocol UDP/TLS/RTP/SAVPF and formats 96, 97 give "m=video 0
// UDP/TLS/RTP/SAVPF 96 97".
int writeRejectedSection(SdpWriter& w, const LocalSection& s) {
    std::string formats;
    for (const auto& f : s.offeredFormats) formats += " " + f;
    if (!w.line("m=%s 0 %s%s", s.offeredKind.c_str(), s.offeredProtocol.c_str(), formats.c_str()) ||
        !w.line("c=IN IP4 0.0.0.0") || !w.line("a=mid:%s", s.mid.c_str()))
        return fail("encode media description failed");
    return 0;
}

LocalSection rejected(const SdpMedia& m) {
    LocalSection s;
    s.mid = m.mid;
    s.rejected = true;
    s.offeredKind = m.kind;
    s.offeredProtocol = m.protocol;
    s.offeredFormats = m.formats;
    return s;
}

}  // namespace

// Only video's codec payload type depends on videoCodec; RED 114 is always set for video.
std::vector<LocalSection> defaultSections(bool datachannel, int videoCodec) {
    std::vector<LocalSection> v;
    LocalSection audio;
    audio.kind = SectionKind::Audio;
    audio.mid = "0";
    audio.codecPayloadType = 111;
    v.push_back(audio);
    LocalSection video;
    video.kind = SectionKind::Video;
    video.mid = "1";
    video.codecPayloadType = videoCodec == RILL_VIDEO_H265 ? 126 : 125;
    video.redPayloadType = 114;
    v.push_back(video);
    if (datachannel) {
        LocalSection data;
        data.kind = SectionKind::Data;
        data.mid = "2";
        v.push_back(data);
    }
    return v;
}

// Walks the offer in order, so the answer has one section per offered section, with the same mid.
// A kind is served only by its first qualifying section, and a section with port 0 is always
// rejected.
std::vector<LocalSection> planAnswerSections(const SdpDescription& offer, bool datachannel, int videoCodec) {
    std::vector<LocalSection> v;
    bool haveAudio = false, haveVideo = false, haveData = false;
    // The id the answer gives transport-cc: the offer's when it has one.
    int twccId = LocalSdpParams().twccExtensionId;
    // The last transport-cc extmap in range across all sections wins; 1 to 14 are the ids a
    // one-byte header extension can carry. Here twccId only keeps playout delay off the same id.
    for (const auto& m : offer.media)
        for (const auto& e : m.extmaps)
            if (e.second == kTwccExtensionUri && e.first >= 1 && e.first <= 14) twccId = e.first;
    for (const auto& m : offer.media) {
        LocalSection s;
        s.mid = m.mid;
        // The first Opus payload is served; with none, the section is rejected and haveAudio stays
        // false, so a later audio section can still be served.
        if (m.kind == "audio" && !haveAudio && m.port != 0) {
            for (const auto& p : m.payloads)
                if (strcasecmp(p.encoding.c_str(), "opus") == 0) {
                    s.kind = SectionKind::Audio;
                    s.codecPayloadType = p.type;
                    haveAudio = true;
                    break;
                }
            v.push_back(haveAudio ? s : rejected(m));
        } else if (m.kind == "video" && !haveVideo && m.port != 0) {
            int best = 99;
            for (const auto& p : m.payloads) {
                int rank = 99;
                // For H.265 the H265 payloads take rank 0; otherwise h264PacketizationMode1 ranks
                // H.264 payloads 0 to 3. rank < best keeps the earliest of equal rank, and best
                // left at 99 means nothing usable.
                bool usable = videoCodec == RILL_VIDEO_H265
                                  ? strcasecmp(p.encoding.c_str(), "H265") == 0 && (rank = 0, true)
                                  : h264PacketizationMode1(p, &rank);
                if (usable && rank < best) {
                    best = rank;
                    s.codecPayloadType = p.type;
                    size_t at = p.fmtp.find("profile-level-id=");
                    // Takes the six characters after profile-level-id= as written; a missing key,
                    // fewer characters or a non-hex one fall back to 42e01f.
                    std::string id = at == std::string::npos ? "" : p.fmtp.substr(at + 17, 6);
                    bool hex = id.size() == 6;
                    for (char ch : id) hex = hex && isxdigit(static_cast<unsigned char>(ch));
                    s.profileLevelId = hex ? id : "42e01f";
                }
                // The section's first RED payload is taken whichever codec wins, but it is only
                // written when the section is served.
                if (strcasecmp(p.encoding.c_str(), "red") == 0 && s.redPayloadType < 0)
                    s.redPayloadType = p.type;
            }
            if (best == 99) {
                v.push_back(rejected(m));
            } else {
                s.kind = SectionKind::Video;
                // The last playout-delay extmap in range wins, skipping one that shares
                // transport-cc's id.
                for (const auto& e : m.extmaps)
                    if (e.second == kPlayoutDelayExtensionUri && e.first >= 1 && e.first <= 14 &&
                        e.first != twccId)
                        s.playoutDelayExtensionId = e.first;
                haveVideo = true;
                v.push_back(s);
            }
        } else if (m.kind == "application" && datachannel && !haveData && m.port != 0 &&
                   m.protocol.find("SCTP") != std::string::npos) {
            s.kind = SectionKind::Data;
            haveData = true;
            v.push_back(s);
        } else {
            v.push_back(rejected(m));
        }
    }
    return v;
}

// out is touched only after every section succeeded, so on failure it keeps its old contents.
// Returns 0 or the first error from the session lines or a section.
int writeLocalSdp(const LocalSdpParams& p, int direction, std::string& out) {
    SdpWriter w;
    std::string bundle;
    // Example: mids 0 and 1 served and 2 rejected give "a=group:BUNDLE 0 1".
    for (const auto& s : p.sections)
        if (!s.rejected) bundle += " " + s.mid;
    if (!w.line("v=0") ||
        !w.line("o=Corvane %llu 2 IN IP4 0.0.0.0", static_cast<unsigned long long>(p.sessionId)) ||
        !w.line("s=CorvaneSession") || !w.line("t=0 0") || !w.line("a=ice-lite") ||
        !w.line("a=group:BUNDLE%s", bundle.c_str()) ||
        !w.line("a=msid-semantic: WMS %s/%s", p.appName.c_str(), p.streamName.c_str()))
        return fail("encode session info failed");
    for (const auto& s : p.sections) {
        int r = s.rejected                    ? writeRejectedSection(w, s)
                : s.kind == SectionKind::Data ? writeDataSection(w, p, s)
                                              : writeRtpSection(w, p, s, direction);
        if (r != 0) return r;
    }
    out.clear();
    const std::string& crlf = w.text();
    out.reserve(crlf.size() * 2);
    for (size_t i = 0; i < crlf.size(); ++i) {
        const char c = crlf[i];
        if (c == '\r' && i + 1 < crlf.size() && crlf[i + 1] == '\n') {
            out += p.answerer ? "\\r\\n" : "\n";
            ++i;
        } else if (!p.answerer) {
            out += c;
        } else if (c == '"' || c == '\\') {
            // Text echoed from the offer (mids, a rejected section's m-line) inside the JSON string.
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return 0;
}

std::string unescapeSdp(const std::string& escaped) {
    std::string out;
    out.reserve(escaped.size());
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\' || i + 1 >= escaped.size()) {
            out += escaped[i];
            continue;
        }
        const char e = escaped[++i];
        if (e == 'r') {
            out += '\r';
        } else if (e == 'n') {
            out += '\n';
        } else if (e == 'u' && i + 4 < escaped.size()) {
            out += static_cast<char>(std::strtol(escaped.substr(i + 1, 4).c_str(), nullptr, 16));
            i += 4;
        } else {
            out += e;  // a quote or a backslash
        }
    }
    return out;
}

}  // namespace rtc
