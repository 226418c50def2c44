/*
 * Checks the SDP path from end to end. An offer, taken from a fixture file or from inline text, is
 * parsed by parseSdp into an SdpDescription. planAnswerSections turns it into answer sections, and
 * writeLocalSdp renders those sections with the fixed LocalSdpParams from fixedParams into text
 * that the tests compare or search. With answerer set, the written text is the body of a JSON
 * string, so line ends appear as backslash-r backslash-n escapes and setup is passive; with
 * answerer cleared, lines end in a bare LF and setup is actpass. Parser and writer failures both
 * return RTC_ERROR_SDP.
 */
#include <gtest/gtest.h>

#include "engine/rtc/rtc_errors.h"
#include "engine/rtc/sdp_answer.h"
#include "engine/rtc/sdp_description.h"
#include "rtc_test_util.h"

using namespace rtc;

namespace {

// Every value is fixed so the written description comes out the same on every run, and the
// byte-for-byte test depends on each of them: sessionId 42 lands on the origin line and port 16000
// in every candidate line.
LocalSdpParams fixedParams() {
    LocalSdpParams p;
    p.ufrag = "ab12";
    p.pwd = "0123456789abcdefghij0123456789ab";
    p.fingerprint = "AA:BB";
    p.cname = "cname0123456789a";
    p.audioTrackId = "a1";
    p.videoTrackId = "v1";
    p.sessionId = 42;
    p.audioSsrc = 1001;
    p.videoSsrc = 1002;
    p.addresses = {"127.0.0.1", "10.213.0.1"};
    p.port = 16000;
    return p;
}

// EXPECT rather than ASSERT lets the helper still return whatever d holds after a failed parse, so
// the calling test goes on and reports its own mismatches with the fixture named.
SdpDescription parseFixture(const char* name) {
    std::string text = readFixture(name);
    SdpDescription d;
    EXPECT_EQ(0, parseSdp(text.data(), text.size(), d)) << name;
    return d;
}

}  // namespace

TEST(Sdp, FamilyOfferGetsTheFixedAnswerByteForByte) {
    SdpDescription offer = parseFixture("family_offer.sdp");
    LocalSdpParams p = fixedParams();
    // Passing true keeps the datachannel section and 0 leaves the video answered as H264, so all
    // three offered sections come back accepted, as BUNDLE 0 1 2 shows.
    p.sections = planAnswerSections(offer, true, 0);
    std::string answer;
    // The version argument 1 comes out as 2 after the session id 42 on the origin line.
    ASSERT_EQ(0, writeLocalSdp(p, 1, answer));
    // The connection, ICE credential and fingerprint/setup lines repeat inside every media section
    // rather than once at session level; only the application section adds ice-options:trickle.
    const char* ice =
        "c=IN IP4 0.0.0.0\\r\\na=ice-ufrag:ab12\\r\\na=ice-pwd:0123456789abcdefghij0123456789ab\\r\\n";
    const std::string fp = "a=fingerprint:sha-256 AA:BB\\r\\na=setup:passive\\r\\n";
    const std::string twcc =
        "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\\r\\n";
    // One host candidate closes each section.
    const std::string cand = "a=candidate:0 1 udp 2130706431 10.213.0.1 16000 typ host generation 0\\r\\n";
    std::string want =
        std::string("v=0\\r\\no=Corvane 42 2 IN IP4 0.0.0.0\\r\\ns=CorvaneSession\\r\\nt=0 0\\r\\n") +
        "a=ice-lite\\r\\na=group:BUNDLE 0 1 2\\r\\na=msid-semantic: WMS /\\r\\n" +
        "m=audio 9 UDP/TLS/RTP/SAVPF 111\\r\\n" + ice + fp + "a=mid:0\\r\\n" + twcc +
        "a=sendonly\\r\\na=rtcp-mux\\r\\na=rtcp-rsize\\r\\n" + "a=rtpmap:111 opus/48000/2\\r\\n" +
        "a=rtcp-fb:111 transport-cc\\r\\na=fmtp:111 minptime=10;useinbandfec=1\\r\\n" +
        "a=ssrc:1001 cname:cname0123456789a\\r\\na=ssrc:1001 msid:- a1\\r\\n" +
        "a=ssrc:1001 mslabel:-\\r\\na=ssrc:1001 label:a1\\r\\n" + cand +
        "m=video 9 UDP/TLS/RTP/SAVPF 125 114\\r\\n" + ice + fp + "a=mid:1\\r\\n" + twcc +
        "a=sendonly\\r\\na=rtcp-mux\\r\\na=rtcp-rsize\\r\\na=rtpmap:125 H264/90000\\r\\n" +
        "a=rtcp-fb:125 transport-cc\\r\\na=rtcp-fb:125 nack\\r\\na=rtcp-fb:125 nack pli\\r\\n" +
        "a=fmtp:125 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\\r\\n" +
        "a=rtpmap:114 red/90000\\r\\n" +
        "a=ssrc:1002 cname:cname0123456789a\\r\\na=ssrc:1002 msid:- v1\\r\\n" +
        "a=ssrc:1002 mslabel:-\\r\\na=ssrc:1002 label:v1\\r\\n" + cand +
        "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\\r\\n" + ice + "a=ice-options:trickle\\r\\n" + fp +
        "a=mid:2\\r\\na=sctp-port:5000\\r\\n" + cand;
    EXPECT_EQ(want, answer);
}

TEST(Sdp, AnswerUsesTheOffersPayloadTypesAndSections) {
    // The expected payload types differ per fixture because the answer reuses the numbers each
    // offer assigned rather than fixed ones.
    struct Case {
        const char* fixture;
        int opus, h264, red;
        const char* bundle;
    } cases[] = {
        {"chromium_offer.sdp", 111, 106, 116, "BUNDLE 0 1 2"},
        {"aiortc_offer.sdp", 96, 101, -1, "BUNDLE 0 1 2"},
    };
    for (const auto& c : cases) {
        SdpDescription offer = parseFixture(c.fixture);
        auto sections = planAnswerSections(offer, true, 0);
        // There is one answer section per offered m-line, in offer order: audio, video, data.
        ASSERT_EQ(3u, sections.size()) << c.fixture;
        EXPECT_EQ(SectionKind::Audio, sections[0].kind);
        EXPECT_EQ(c.opus, sections[0].codecPayloadType) << c.fixture;
        EXPECT_EQ(c.h264, sections[1].codecPayloadType) << c.fixture;
        EXPECT_EQ(c.red, sections[1].redPayloadType) << c.fixture;
        EXPECT_EQ(SectionKind::Data, sections[2].kind);
        LocalSdpParams p = fixedParams();
        p.answerer = false;  // LF line ends, easier to search
        p.sections = sections;
        std::string text;
        ASSERT_EQ(0, writeLocalSdp(p, 1, text));
        // The trailing LF anchors the match to the end of the group line, so a longer mid list
        // such as BUNDLE 0 1 2 3 would not pass.
        EXPECT_NE(std::string::npos, text.find(std::string("a=group:") + c.bundle + "\n")) << text;
        // Without answerer the setup role is actpass, unlike the passive role written in an
        // answer.
        EXPECT_NE(std::string::npos, text.find("a=setup:actpass\n"));
        // The answer parses back as SDP.
        SdpDescription back;
        // Parsing the written text back shows the parser accepts the writer's LF output and keeps
        // all three m-sections.
        EXPECT_EQ(0, parseSdp(text.data(), text.size(), back)) << text;
        EXPECT_EQ(3u, back.media.size());
    }
}

// The first video section offers VP8 as 96 and H264 as 97; the answer picks 97, copies the offered
// profile-level-id and adds level-asymmetry-allowed=1.
TEST(Sdp, OfferedSectionsDecideTheAnswersSections) {
    // Video only, datachannel switched off, an unknown kind and a second video section.
    const char* offer =
        "v=0\no=- 1 1 IN IP4 0.0.0.0\ns=-\nt=0 0\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 96 97\na=mid:v\na=sendrecv\na=rtpmap:96 VP8/90000\n"
        "a=rtpmap:97 H264/90000\na=fmtp:97 packetization-mode=1;profile-level-id=42001f\n"
        "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\na=mid:d\n"
        "m=text 9 RTP/AVP 98\na=mid:t\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 97\na=mid:v2\na=rtpmap:97 H264/90000\n"
        "a=fmtp:97 packetization-mode=1;profile-level-id=42e01f\n";
    SdpDescription d;
    ASSERT_EQ(0, parseSdp(offer, strlen(offer), d));
    // false switches the datachannel off, so the offered application section is refused.
    auto s = planAnswerSections(d, false, 0);
    // Four offered sections give four answer sections: a rejected one still takes its slot, so
    // mids and order match the offer.
    ASSERT_EQ(4u, s.size());
    EXPECT_FALSE(s[0].rejected);
    EXPECT_EQ("v", s[0].mid);
    EXPECT_EQ(97, s[0].codecPayloadType);
    EXPECT_TRUE(s[1].rejected);  // usingDatachannel 0
    // The unknown text kind cannot be answered at all.
    EXPECT_TRUE(s[2].rejected);
    EXPECT_TRUE(s[3].rejected);  // one video track
    LocalSdpParams p = fixedParams();
    p.answerer = false;
    p.sections = s;
    std::string text;
    ASSERT_EQ(0, writeLocalSdp(p, 2, text));
    // Only the accepted mid v is bundled; rejected sections stay out of the group.
    EXPECT_NE(std::string::npos, text.find("a=group:BUNDLE v\n"));
    // The offered sendrecv comes back as sendrecv.
    EXPECT_NE(std::string::npos, text.find("a=sendrecv\n"));
    EXPECT_NE(
        std::string::npos,
        text.find("a=fmtp:97 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f\n"));
    // A rejected section is written with port 0 and keeps the offered protocol and format list;
    // the text section carries just a c= line and its mid after the m-line.
    EXPECT_NE(std::string::npos, text.find("m=application 0 UDP/DTLS/SCTP webrtc-datachannel\n"));
    EXPECT_NE(std::string::npos, text.find("m=text 0 RTP/AVP 98\nc=IN IP4 0.0.0.0\na=mid:t\n"));
    // No audio section is made up when the offer has none.
    EXPECT_EQ(std::string::npos, text.find("m=audio"));
}

TEST(Sdp, DefaultSectionsFollowTheDatachannelSetting) {
    LocalSdpParams p = fixedParams();
    p.answerer = false;
    std::string text;
    // Without an offer, defaultSections(false, 0) gives only audio and video, with mids 0 and 1.
    p.sections = defaultSections(false, 0);
    ASSERT_EQ(0, writeLocalSdp(p, 2, text));
    EXPECT_NE(std::string::npos, text.find("a=group:BUNDLE 0 1\n"));
    EXPECT_EQ(std::string::npos, text.find("m=application"));
    // The codec is set both on the params and in defaultSections; the H265 video section then uses
    // payload type 126 with red 114 and is recvonly.
    p.videoCodec = RILL_VIDEO_H265;
    p.sections = defaultSections(true, RILL_VIDEO_H265);
    ASSERT_EQ(0, writeLocalSdp(p, 0, text));
    EXPECT_NE(std::string::npos, text.find("a=group:BUNDLE 0 1 2\n"));
    EXPECT_NE(std::string::npos, text.find("m=video 9 UDP/TLS/RTP/SAVPF 126 114\n"));
    EXPECT_NE(std::string::npos, text.find("a=rtpmap:126 H265/90000\n"));
    EXPECT_NE(std::string::npos, text.find("a=recvonly\n"));
}

TEST(Sdp, WriterFailures) {
    LocalSdpParams p = fixedParams();
    p.sections = defaultSections(true, 0);
    std::string text;
    // Each failure starts from fresh fixedParams and changes one field, so the error can only come
    // from that field.
    p.videoSsrc = 0;
    EXPECT_EQ(RTC_ERROR_SDP, writeLocalSdp(p, 1, text));  // "invalid ssrc"
    p = fixedParams();
    p.sections = defaultSections(true, 0);
    p.addresses.assign(400, "10.213.0.1");  // far beyond the 12,288-byte area
    EXPECT_EQ(RTC_ERROR_SDP, writeLocalSdp(p, 1, text));
}

TEST(Sdp, MalformedOffersAreRejected) {
    // Each text breaks one parser rule, from a line without '=' to an empty input or a blank line
    // between valid ones, and each must give RTC_ERROR_SDP.
    const char* bad[] = {
        "x\n",                                                                        // short line
        "v0\n",                                                                       // no '='
        "v=0\nm=audio 9\n",                                                           // m-line fields
        "v=0\nm=audio 9 RTP/AVP 0\na=rtpmap:8 PCMA/8000\n",                           // unknown payload
        "v=0\nm=audio 9 RTP/AVP 0\na=rtpmap:0\n",                                     // invalid rtpmap
        "v=0\nm=audio 9 RTP/AVP 0\na=fmtp:5 x=1\n",                                   // fmtp payload
        "v=0\nm=audio 9 RTP/AVP 0\na=rtcp-fb:5 nack\n",                               // rtcp-fb payload
        "v=0\nm=audio 9 RTP/AVP 0\na=extmap:1 a\na=extmap:1 b\n",                     // duplicate ext id
        "v=0\nm=audio 9 RTP/AVP 0\na=ssrc:abc cname:x\n",                             // ssrc
        "v=0\nm=audio 9 RTP/AVP 0\na=ssrc-group:FID\n",                               // ssrc-group
        "v=0\nm=audio 9 RTP/AVP 0\na=candidate:1 1 udp 1 10.0.0.1\n",                 // candidate
        "v=0\nm=audio 9 RTP/AVP 0\na=candidate:1 1 udp 1 10.0.0.1 99999 typ host\n",  // port
        "v=0\n\nm=audio 9 RTP/AVP 0\n",                                               // empty line inside
        "",                                                                           // nothing
    };
    for (const char* text : bad) {
        SdpDescription d;
        EXPECT_EQ(RTC_ERROR_SDP, parseSdp(text, strlen(text), d)) << text;
    }
}

TEST(Sdp, OfferDetailsAreKept) {
    SdpDescription d = parseFixture("chromium_offer.sdp");
    ASSERT_EQ(3u, d.media.size());
    // The ICE ufrag may sit at session level or in the first media section; the check accepts
    // either place.
    EXPECT_EQ("Vq3x", d.ice.ufrag.empty() ? d.media[0].ice.ufrag : d.ice.ufrag);
    EXPECT_EQ("recvonly", d.media[1].direction);
    EXPECT_EQ(53512, d.media[0].candidates.at(0).port);
    EXPECT_EQ(std::vector<std::string>({"0", "1", "2"}), d.bundle);
    // findPayload looks the type up within that m-section; the ASSERT stops the test before a null
    // would be dereferenced.
    const SdpPayload* h264 = d.media[1].findPayload(106);
    ASSERT_NE(nullptr, h264);
    int rank = -1;
    // h264PacketizationMode1 is true for packetization-mode=1 and stores a rank through the
    // pointer; this payload ranks 0.
    EXPECT_TRUE(h264PacketizationMode1(*h264, &rank));
    EXPECT_EQ(0, rank);
    EXPECT_FALSE(h264PacketizationMode1(*d.media[1].findPayload(104), &rank));  // mode 0
    SdpDescription a = parseFixture("aiortc_offer.sdp");
    // The second fixture's video section keeps its ssrc-group, with the semantics token and the
    // SSRCs in offer order.
    ASSERT_EQ(1u, a.media[1].ssrcGroups.size());
    EXPECT_EQ("FID", a.media[1].ssrcGroups[0].semantics);
    EXPECT_EQ(4057665070u, a.media[1].ssrcGroups[0].ssrcs[1]);
}

// The answer echoes text of the offer (every section's mid; a rejected section's kind, protocol
// and formats) and travels to the viewer inside a JSON string: a quote, backslash or control
// character there must be escaped, or the viewer gets a broken (or rewritten) JSON reply.
TEST(Sdp, OfferTextEchoedIntoTheAnswerIsEscapedForItsJsonString) {
    // from is a line of the family fixture and to replaces it; echoed must then appear, followed
    // by CRLF, in the decoded answer.
    struct Case {
        const char* name;
        const char* from;
        const char* to;
        const char* echoed;  // as the answer's SDP line carries it, once unescaped
    };
    const Case cases[] = {
        {"quote in a mid", "a=mid:1", "a=mid:1\",\"type\":\"offer", "a=mid:1\",\"type\":\"offer"},
        {"backslash in a mid", "a=mid:0", "a=mid:0\\", "a=mid:0\\"},
        {"tab in a mid", "a=mid:2", "a=mid:2\tx", "a=mid:2\tx"},
        {"backslash in a rejected section's formats", "m=application 9 UDP/DTLS/SCTP webrtc-datachannel",
         "m=text 9 RTP/AVP 0 x\\", "m=text 0 RTP/AVP 0 x\\"},
    };
    const std::string family = readFixture("family_offer.sdp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = family;
        const size_t at = text.find(c.from);
        ASSERT_NE(std::string::npos, at);
        // Only the first occurrence of from is replaced.
        text.replace(at, strlen(c.from), c.to);
        SdpDescription d;
        ASSERT_EQ(0, parseSdp(text.data(), text.size(), d));
        LocalSdpParams p = fixedParams();
        p.answerer = true;
        // true keeps the datachannel, so the m=application line turned into m=text is the unknown
        // kind, rejected with port 0 but still echoed with its formats.
        p.sections = planAnswerSections(d, true, 0);
        std::string answer;
        ASSERT_EQ(0, writeLocalSdp(p, 1, answer));
        // Read as the body of a JSON string.
        std::string decoded;
        // A minimal JSON string reader. A raw quote or a byte below 0x20 fails at once, and a
        // backslash must start either a four-hex-digit u escape or one of quote, backslash, r and
        // n. Anything else fails, so a tab can only arrive as a u escape.
        for (size_t i = 0; i < answer.size(); ++i) {
            const unsigned char ch = static_cast<unsigned char>(answer[i]);
            ASSERT_NE('"', ch) << "unescaped quote at " << i;
            ASSERT_GE(ch, 0x20) << "raw control character at " << i;
            if (ch != '\\') {
                decoded += answer[i];
                continue;
            }
            ASSERT_LT(i + 1, answer.size()) << "backslash at the end";
            const char e = answer[++i];
            if (e == 'u') {
                // With i on the u, the last hex digit sits at i + 4, which must not pass the last
                // index.
                ASSERT_LE(i + 4, answer.size() - 1);
                // Each u escape decodes to a single char, which covers the control characters such
                // as the tab case.
                decoded += static_cast<char>(std::stoi(answer.substr(i + 1, 4), nullptr, 16));
                i += 4;
            } else {
                ASSERT_NE(nullptr, strchr("\"\\rn", e)) << "escape \\" << e;
                decoded += e == 'r' ? '\r' : e == 'n' ? '\n' : e;
            }
        }
        // The echoed text must end its line, so nothing injected can run on into the next SDP
        // line.
        EXPECT_NE(std::string::npos, decoded.find(std::string(c.echoed) + "\r\n")) << decoded;
        // unescapeSdp must give exactly the bytes this reader produced, so both unescapers agree
        // on every case.
        EXPECT_EQ(decoded, unescapeSdp(answer)) << "unescapeSdp is the inverse";
    }
}

// The playout-delay extension is answered only under the id the offer chose. That id must fit the
// one-byte form, which stops at 14, and must not be 3, which the answer takes for transport-cc
// unless the offer moved transport-cc elsewhere.
TEST(Sdp, VideoAnswerTakesUpThePlayoutDelayExtensionUnderTheOffersId) {
    struct Case {
        const char* extmap;  // the offer's video extmap line, or ""
        int id;              // the answer's, 0 for none
    } const cases[] = {
        {"a=extmap:5 http://www.webrtc.org/experiments/rtp-hdrext/playout-delay\n", 5},
        {"", 0},
        {"a=extmap:3 http://www.webrtc.org/experiments/rtp-hdrext/playout-delay\n", 0},   // the answer's
                                                                                          // transport-cc
        {"a=extmap:15 http://www.webrtc.org/experiments/rtp-hdrext/playout-delay\n", 0},  // not one-byte
        {"a=extmap:6 http://www.webrtc.org/experiments/rtp-hdrext/video-timing\n", 0},
        // The offer puts transport-cc elsewhere: 3 is free for the playout delay.
        {"a=extmap:7 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\n"
         "a=extmap:3 http://www.webrtc.org/experiments/rtp-hdrext/playout-delay\n",
         3},
    };
    for (const auto& c : cases) {
        // Each offer is a single recvonly H264 video section; only the extmap lines differ.
        const std::string offer = std::string(
                                      "v=0\no=- 1 1 IN IP4 0.0.0.0\ns=-\nt=0 0\n"
                                      "m=video 9 UDP/TLS/RTP/SAVPF 97\na=mid:v\na=recvonly\n") +
                                  c.extmap +
                                  "a=rtpmap:97 H264/90000\n"
                                  "a=fmtp:97 packetization-mode=1;profile-level-id=42e01f\n";
        SdpDescription d;
        ASSERT_EQ(0, parseSdp(offer.data(), offer.size(), d));
        // The planner records the chosen id on the section, and 0 means the extension is left out.
        auto s = planAnswerSections(d, false, 0);
        ASSERT_EQ(1u, s.size());
        EXPECT_EQ(c.id, s[0].playoutDelayExtensionId) << c.extmap;
        LocalSdpParams p = fixedParams();
        p.answerer = false;
        p.sections = s;
        std::string text;
        ASSERT_EQ(0, writeLocalSdp(p, 1, text));
        // The writer must name the extension exactly when the planner chose an id, and then under
        // that id.
        const bool answered = text.find("rtp-hdrext/playout-delay") != std::string::npos;
        EXPECT_EQ(c.id != 0, answered) << text;
        if (c.id) {
            EXPECT_NE(std::string::npos,
                      text.find("a=extmap:" + std::to_string(c.id) +
                                " http://www.webrtc.org/experiments/rtp-hdrext/playout-delay\n"));
        }
    }
    // Chromium offers it.
    EXPECT_NE(0, planAnswerSections(parseFixture("chromium_offer.sdp"), true, 0)[1].playoutDelayExtensionId);
}
