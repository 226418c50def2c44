/*
 * Parses SDP text line by line into an SdpDescription: attributes before the first m-line go to
 * the session, later ones to the most recent SdpMedia. An m-line creates its section and, for RTP
 * protocols, one SdpPayload per numeric format. Later rtpmap, fmtp and rtcp-fb lines must name one
 * of those payloads. The first malformed line stops parsing with the SDP error code.
 * h264PacketizationMode1 ranks the parsed H.264 payloads for the answer.
 */
#include "engine/rtc/sdp_description.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "base/rill_log.h"
#include "engine/rtc/rtc_errors.h"

namespace rtc {

const char kTwccExtensionUri[] = "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
const char kPlayoutDelayExtensionUri[] = "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";

// Linear search in m-line order; nullptr for a type the m-line did not list. The const overload
// reuses it through const_cast without modifying anything.
SdpPayload* SdpMedia::findPayload(int type) {
    for (auto& p : payloads)
        if (p.type == type) return &p;
    return nullptr;
}
const SdpPayload* SdpMedia::findPayload(int type) const {
    return const_cast<SdpMedia*>(this)->findPayload(type);
}

namespace {

// Splits on runs of whitespace; blank input gives no fields.
std::vector<std::string> splitFields(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string f;
    while (in >> f) out.push_back(f);
    return out;
}

// Strict decimal parse of a whole token into [lo, hi].
bool parseNumber(const std::string& s, long long lo, long long hi, long long* value) {
    if (s.empty() || s.size() > 20) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    errno = 0;
    unsigned long long v = strtoull(s.c_str(), nullptr, 10);
    if (errno != 0 || v > static_cast<unsigned long long>(hi) || static_cast<long long>(v) < lo) return false;
    *value = static_cast<long long>(v);
    return true;
}

// Logs fmt with arg and returns RTC_ERROR_SDP so callers can return it directly.
int sdpError(const char* fmt, const std::string& arg) {
    rill_log_error_code(RTC_ERROR_SDP, fmt, arg.c_str());
    return RTC_ERROR_SDP;
}

// Shared by session and media levels: true when name is one of these ICE or DTLS attributes,
// stored exactly as written.
bool applyIceDtls(SdpIceDtls& ice, const std::string& name, const std::string& value) {
    if (name == "ice-ufrag")
        ice.ufrag = value;
    else if (name == "ice-pwd")
        ice.pwd = value;
    else if (name == "ice-options")
        ice.options = value;
    else if (name == "fingerprint")
        ice.fingerprint = value;
    else if (name == "setup")
        ice.setup = value;
    else
        return false;
    return true;
}

// name is the text before the first colon and value the rest. Returns 0 for handled, ignored and
// unknown attributes alike, and RTC_ERROR_SDP for a malformed one.
int parseMediaAttribute(SdpMedia& m, const std::string& name, const std::string& value,
                        const std::string& line) {
    long long n = 0;
    if (applyIceDtls(m.ice, name, value)) return 0;
    if (name == "mid") {
        m.mid = value;
    } else if (name == "extmap") {
        auto f = splitFields(value);
        // Example: "3/sendonly uri" gives id 3 with the direction suffix dropped; the URI is the
        // second field.
        std::string id = f.empty() ? "" : f[0].substr(0, f[0].find('/'));
        if (f.size() < 2 || !parseNumber(id, 1, 255, &n)) return sdpError("invalid sdp line=%s", line);
        // A repeated extmap id within one section fails the whole parse.
        for (auto& e : m.extmaps)
            if (e.first == n) {
                rill_log_error_code(RTC_ERROR_SDP, "duplicate ext id: %d", static_cast<int>(n));
                return RTC_ERROR_SDP;
            }
        m.extmaps.emplace_back(static_cast<int>(n), f[1]);
    } else if (name == "rtpmap") {
        auto f = splitFields(value);
        if (f.size() < 2 || !parseNumber(f[0], 0, 127, &n)) return sdpError("invalid rtpmap line=%s", line);
        SdpPayload* p = m.findPayload(static_cast<int>(n));
        if (!p) {
            rill_log_error_code(RTC_ERROR_SDP, "can not find payload %d when pase rtpmap",
                                static_cast<int>(n));
            return RTC_ERROR_SDP;
        }
        // Example: "opus/48000/2" gives encoding opus, clock 48000 and channels 2; "H264/90000"
        // leaves channels 0.
        std::istringstream enc(f[1]);
        std::string encoding, clock, channels;
        std::getline(enc, encoding, '/');
        std::getline(enc, clock, '/');
        std::getline(enc, channels, '/');
        long long c = 0, ch = 0;
        if (encoding.empty() || !parseNumber(clock, 1, 10000000, &c) ||
            (!channels.empty() && !parseNumber(channels, 1, 255, &ch)))
            return sdpError("invalid rtpmap line=%s", line);
        p->encoding = encoding;
        p->clock = static_cast<int>(c);
        p->channels = static_cast<int>(ch);
    } else if (name == "rtcp-fb" || name == "fmtp") {
        size_t sp = value.find(' ');
        std::string pt = value.substr(0, sp);
        std::string rest = sp == std::string::npos ? "" : value.substr(sp + 1);
        // The wildcard adds the feedback to every payload, and the section already holds all its
        // m-line payloads.
        if (name == "rtcp-fb" && pt == "*") {
            for (auto& p : m.payloads) p.feedback.push_back(rest);
            return 0;
        }
        SdpPayload* p = parseNumber(pt, 0, 127, &n) ? m.findPayload(static_cast<int>(n)) : nullptr;
        if (!p) {
            rill_log_error_code(RTC_ERROR_SDP,
                                name == "fmtp" ? "can not find payload %d when pase fmtp"
                                               : "can not find payload %d when pase rtcp-fb",
                                static_cast<int>(n));
            return RTC_ERROR_SDP;
        }
        // A later fmtp for a payload replaces the earlier one; rtcp-fb lines accumulate.
        if (name == "fmtp")
            p->fmtp = rest;
        else
            p->feedback.push_back(rest);
    } else if (name == "ssrc") {
        size_t sp = value.find(' ');
        if (!parseNumber(value.substr(0, sp), 0, 0xFFFFFFFFLL, &n))
            return sdpError("invalid ssrc line=%s", line);
        // Lines for one ssrc merge into a single SdpSsrc, and an unknown attribute still creates
        // the entry. Example: "1234 cname:abc" sets ssrc 1234's cname to abc.
        SdpSsrc* s = nullptr;
        for (auto& e : m.ssrcs)
            if (e.ssrc == n) s = &e;
        if (!s) {
            m.ssrcs.push_back(SdpSsrc{static_cast<uint32_t>(n), "", "", ""});
            s = &m.ssrcs.back();
        }
        std::string attr = sp == std::string::npos ? "" : value.substr(sp + 1);
        size_t colon = attr.find(':');
        std::string key = attr.substr(0, colon);
        std::string val = colon == std::string::npos ? "" : attr.substr(colon + 1);
        if (key == "cname")
            s->cname = val;
        else if (key == "msid")
            s->msid = val;
        else if (key == "label")
            s->label = val;
    } else if (name == "ssrc-group") {
        auto f = splitFields(value);
        // Needs the semantics and at least one ssrc: "FID 1 2" gives semantics FID and ssrcs 1 and
        // 2.
        if (f.size() < 2) return sdpError("invalid ssrc-group line=%s", line);
        SdpSsrcGroup g;
        g.semantics = f[0];
        for (size_t i = 1; i < f.size(); ++i) {
            if (!parseNumber(f[i], 0, 0xFFFFFFFFLL, &n)) return sdpError("invalid ssrc-group line=%s", line);
            g.ssrcs.push_back(static_cast<uint32_t>(n));
        }
        m.ssrcGroups.push_back(g);
    } else if (name == "candidate") {
        auto f = splitFields(value);
        // Fields are foundation, component, transport, priority, address, port, "typ" and type;
        // only address, type and port are kept.
        if (f.size() < 8 || !parseNumber(f[5], 0, 65535, &n) || f[6] != "typ")
            return sdpError("invalid candidate line=%s", line);
        m.candidates.push_back(SdpCandidate{f[4], f[7], static_cast<int>(n)});
        rill_log_text(RILL_LOG_TRACE, "\ncandidate:ip==%s,type=%s,port=%d", f[4].c_str(), f[7].c_str(),
                      static_cast<int>(n));
    } else if (name == "msid") {
        m.msid = value;
    } else if (name == "rtcp-mux") {
        m.rtcpMux = true;
    } else if (name == "rtcp-rsize") {
        m.rtcpRsize = true;
    } else if (name == "recvonly" || name == "sendonly" || name == "sendrecv" || name == "inactive") {
        // The last direction attribute in a section wins.
        m.direction = name;
    } else if (name == "rtcp") {
        // rtcp-mux is required; the separate port is not used.
    } else {
        rill_log_text(RILL_LOG_TRACE, "ignore media line=%s\n", line.c_str());
    }
    return 0;
}

// Example: "video 9 UDP/TLS/RTP/SAVPF 96 97" gives port 9 and payloads 96 and 97, and a port
// written 9/2 reads as 9. Every format stays in formats, but only RTP protocols with numeric
// formats 0 to 127 get payloads, so webrtc-datachannel gets none.
int parseMediaLine(const std::string& value, const std::string& line, SdpDescription& out) {
    auto f = splitFields(value);
    long long port = 0;
    if (f.size() < 4 || !parseNumber(f[1].substr(0, f[1].find('/')), 0, 65535, &port)) {
        rill_log_error_code(RTC_ERROR_SDP, "rtcsdp_parse_media_description error content=%s", line.c_str());
        return RTC_ERROR_SDP;
    }
    SdpMedia m;
    m.kind = f[0];
    m.port = static_cast<int>(port);
    m.protocol = f[2];
    for (size_t i = 3; i < f.size(); ++i) {
        m.formats.push_back(f[i]);
        long long pt = 0;
        if (m.protocol.find("RTP") != std::string::npos && parseNumber(f[i], 0, 127, &pt)) {
            SdpPayload p;
            p.type = static_cast<int>(pt);
            m.payloads.push_back(p);
        }
    }
    out.media.push_back(std::move(m));
    return 0;
}

int parseSessionAttribute(SdpDescription& d, const std::string& name, const std::string& value,
                          const std::string& line) {
    if (applyIceDtls(d.ice, name, value)) return 0;
    if (name == "group") {
        auto f = splitFields(value);
        // Only BUNDLE is kept, and a later BUNDLE line replaces an earlier one.
        if (!f.empty() && f[0] == "BUNDLE") d.bundle.assign(f.begin() + 1, f.end());
    } else if (name == "msid-semantic") {
        d.msidSemantic = value;
    } else {
        rill_log_text(RILL_LOG_TRACE, "ignore sdp line=%s\n", line.c_str());
    }
    return 0;
}

int parseLine(const std::string& line, SdpDescription& out) {
    // A line needs a type letter and '=', so a blank line inside the text fails here. Unknown
    // types are ignored.
    if (line.size() < 2 || line[1] != '=') return sdpError("invalid sdp line=%s", line);
    const char type = line[0];
    const std::string value = line.substr(2);
    long long n = 0;
    switch (type) {
        case 'v':
            if (!parseNumber(value, 0, 9, &n)) return sdpError("parse sdp line failed:%s", line);
            out.version = static_cast<int>(n);
            return 0;
        case 'o':
            // Needs at least six fields but is kept unparsed.
            if (splitFields(value).size() < 6) return sdpError("parse sdp line failed:%s", line);
            out.origin = value;
            return 0;
        case 's':
            out.sessionName = value;
            return 0;
        case 't': {
            auto f = splitFields(value);
            long long a = 0, b = 0;
            // Both times must be non-negative numbers and are then discarded.
            if (f.size() != 2 || !parseNumber(f[0], 0, INT64_MAX, &a) || !parseNumber(f[1], 0, INT64_MAX, &b))
                return sdpError("parse sdp line failed:%s", line);
            return 0;
        }
        case 'm':
            return parseMediaLine(value, line, out);
        case 'c':
            return 0;
        case 'a': {
            size_t colon = value.find(':');
            std::string name = value.substr(0, colon);
            std::string attr = colon == std::string::npos ? "" : value.substr(colon + 1);
            // Before the first m-line an attribute belongs to the session; after it, to the last
            // section.
            if (out.media.empty()) return parseSessionAttribute(out, name, attr, line);
            return parseMediaAttribute(out.media.back(), name, attr, line);
        }
        default:
            rill_log_text(RILL_LOG_TRACE, "ignore sdp line=%s\n", line.c_str());
            return 0;
    }
}

}  // namespace

// out is reset first, so after a failure it holds whatever was parsed before the bad line. A null
// text fails.
int parseSdp(const char* text, size_t length, SdpDescription& out) {
    out = SdpDescription{};
    if (!text) return sdpError("invalid sdp line=%s", "");
    size_t pos = 0;
    while (pos < length) {
        // Lines end at LF with a trailing CR stripped; the last line may have no LF.
        const char* nl = static_cast<const char*>(memchr(text + pos, '\n', length - pos));
        size_t end = nl ? static_cast<size_t>(nl - text) : length;
        std::string line(text + pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pos = end + 1;
        // A text that ends with its last line's LF (or NUL padding) leaves nothing behind.
        if (line.empty() && (pos >= length || text[pos] == '\0')) break;
        // Anything after an embedded NUL in a line is dropped.
        if (line.find('\0') != std::string::npos) line.resize(line.find('\0'));
        int r = parseLine(line, out);
        if (r != 0) return r;
    }
    if (out.version < 0) return sdpError("invalid sdp line=%s", "");
    // SSRC attributes without msid or label take the section's msid.
    for (auto& m : out.media)
        for (auto& s : m.ssrcs) {
            // m.msid is the section's last a=msid value.
            if (s.msid.empty()) s.msid = m.msid;
            if (s.label.empty()) s.label = m.msid;
        }
    return 0;
}

// False unless the encoding is H264 and the fmtp contains packetization-mode=1. rank then gets 0
// for profile-level-id 42e01f in any case, 1 for another 42 profile with the 0x40 flag set, 2 for
// a 42 profile without it, and 3 otherwise or with no profile-level-id. rank may be null.
bool h264PacketizationMode1(const SdpPayload& payload, int* rank) {
    if (strcasecmp(payload.encoding.c_str(), "H264") != 0) return false;
    if (payload.fmtp.find("packetization-mode=1") == std::string::npos) return false;
    int r = 3;
    size_t at = payload.fmtp.find("profile-level-id=");
    if (at != std::string::npos) {
        std::string id = payload.fmtp.substr(at + 17, 6);
        for (auto& c : id) c = static_cast<char>(tolower(c));
        if (id == "42e01f")
            r = 0;
        else if (id.size() == 6 && id.compare(0, 2, "42") == 0) {
            // Example: 42c01f has flags c0, which includes 0x40, so rank 1. 42001f has flags 00,
            // so rank 2. 640c1f is not a 42 profile, so rank 3.
            long flags = strtol(id.substr(2, 2).c_str(), nullptr, 16);
            r = (flags & 0x40) ? 1 : 2;  // constraint_set1 makes baseline "constrained"
        }
    }
    if (rank) *rank = r;
    return true;
}

}  // namespace rtc
