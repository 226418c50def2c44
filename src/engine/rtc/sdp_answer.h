// Writes the local SDP: the answer to a viewer's offer, or the offer of an outgoing connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/rill_codec.h"
#include "engine/rtc/rill_session_direction.h"
#include "engine/rtc/sdp_description.h"

namespace rtc {

enum class SectionKind { Audio, Video, Data };

// One media section of the local description. A rejected section repeats the offer's m-line
// with port 0 and only its mid.
struct LocalSection {
    SectionKind kind = SectionKind::Audio;
    std::string mid;
    bool rejected = false;
    std::string offeredKind, offeredProtocol;  // for a rejected section
    std::vector<std::string> offeredFormats;
    int codecPayloadType = 0;  // Opus or H.264/H.265
    int redPayloadType = -1;   // video only; -1 when not offered
    // The profile-level-id answered for H.264: 42e01f, or the offer's own for the payload type
    // taken when the offer has no 42e01f (an answer may not change an offered payload's profile).
    std::string profileLevelId = "42e01f";
    // Video only: the offer's id of the playout-delay extension, 0 when not offered (or its id
    // is the one the answer gives transport-cc).
    int playoutDelayExtensionId = 0;
};

struct LocalSdpParams {
    bool answerer = true;
    std::string ufrag, pwd, fingerprint, cname, audioTrackId, videoTrackId;
    std::string appName, streamName;
    uint64_t sessionId = 0;
    uint32_t audioSsrc = 0, videoSsrc = 0;
    int twccExtensionId = 3;
    int videoCodec = RILL_VIDEO_H264;
    int audioSample = 48000, audioChannels = 2;
    std::vector<std::string> addresses;  // candidate addresses, in order
    int port = 0;
    std::vector<LocalSection> sections;
};

// Sections audio 0 (111), video 1 (125 or 126 for H.265, 114), data 2 when datachannel is set:
// the outgoing offer, and the answer to an offer that names exactly those.
std::vector<LocalSection> defaultSections(bool datachannel, int videoCodec);

// The answer's sections follow the offer's, in order and mid. Audio is served with the offer's
// Opus payload type, video with its H.264 packetization-mode=1 type closest to 42e01f (H.265 when
// videoCodec is 1), the data channel when datachannel is set; a second section of a served kind
// and every other section are rejected.
std::vector<LocalSection> planAnswerSections(const SdpDescription& offer, bool datachannel, int videoCodec);

// Builds the description for direction 0 (recvonly), 1 (sendonly) or 2 (sendrecv) into a
// 12,288-byte area with CRLF line ends, then replaces each CRLF: by the four characters \r\n
// on the answering side (the text goes into a JSON string, so a quote or backslash echoed from
// the offer is escaped too, and any other control character written as \u00XX), by LF on the
// offering side. Returns 0 or 5012.
int writeLocalSdp(const LocalSdpParams& params, int direction, std::string& out);

// Undoes the answering side's escaping (\r\n back to CRLF, \", \\ and \u00XX), for peers that
// need plain SDP.
std::string unescapeSdp(const std::string& escaped);

}  // namespace rtc
