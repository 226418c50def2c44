// The caps on a handle's sessions: offers beyond them are refused at once and cost nothing, and
// the session ports stay inside their range however many offers come.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/p2p/rill_p2p_handle_impl.h"
#include "p2p_fakes.h"
#include "testutil/temp_cwd.h"

namespace {

using namespace p2ptest;

const char* const kOffer = "v=0\nm=video 9 UDP/TLS/RTP/SAVPF 96\na=recvonly\n";

RillP2pParts fakeParts(std::shared_ptr<FakeSessionFactory> factory) {
    RillP2pParts parts;
    parts.createPublisher = [](RillContext* c) { return std::make_unique<FakePublisher>(c); };
    parts.sessions = std::move(factory);
    return parts;
}

struct Offered {
    int32_t result;
    std::string reply;
};

Offered offer(RillP2pHandleImpl& handle, const char* from) {
    std::vector<char> reply(rill::kHttpReplySize, 0);
    const int32_t r = handle.acceptOffer(from, kOffer, reply.data(), reply.size());
    return {r, reply.data()};
}

// The configuration as the file sets it, the rest as the program runs.
void loadLimits(RillContext& context, const std::string& rtcSection) {
    TempCwd cwd;
    cwd.write("rill_config.ini", "[rtc]\n" + rtcSection);
    context.loadConfig("rill_config.ini");
    configureForTest(context);
}

TEST(OfferCaps, OffersBeyondTheCapsAreRefusedAtOnce) {
    RillContext context;
    loadLimits(context, "maxViewers=6\n");  // handshakesPerAddress stays at its default, 4
    auto factory = std::make_shared<FakeSessionFactory>();
    RillP2pHandleImpl handle(true, &context, nullptr, fakeParts(factory));

    // One address: four sessions still in their handshake, then it waits for one of them.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(offer(handle, "10.0.0.2").result, 0) << i;
    Offered refused = offer(handle, "10.0.0.2");
    EXPECT_NE(refused.result, 0);
    EXPECT_EQ(refused.reply.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << refused.reply;
    EXPECT_NE(refused.reply.find("still being set up"), std::string::npos) << refused.reply;
    EXPECT_NE(refused.reply.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos)
        << "an allowed page could not read why";
    EXPECT_EQ(factory->sessions().size(), 4u) << "a refused offer made a session";
    EXPECT_EQ(offer(handle, "10.0.0.3").result, 0) << "another address is not held back";
    factory->session(0)->connected = true;  // its handshake is done
    EXPECT_EQ(offer(handle, "10.0.0.2").result, 0);

    // Six sessions in all: every address waits now, whatever its own count.
    ASSERT_EQ(handle.sessionManager()->sessionCount(), 6u);
    refused = offer(handle, "10.0.0.4");
    EXPECT_NE(refused.result, 0);
    EXPECT_EQ(refused.reply.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << refused.reply;
    EXPECT_NE(refused.reply.find("as many viewers"), std::string::npos) << refused.reply;
    EXPECT_EQ(factory->sessions().size(), 6u);

    // Refused offers took no port: the next session gets the one after the last given.
    std::vector<int> ports;
    for (auto& s : factory->sessions()) ports.push_back(s->info.localPort);
    EXPECT_EQ(ports, (std::vector<int>{20000, 20001, 20002, 20003, 20004, 20005}));
}

// The port counter goes back to the start of its range instead of past 65535 (and, wrapped as a
// 16-bit port, into the privileged ones). A per-address limit of 0 is none: one address (a load
// test's) sets up as many sessions as it likes.
TEST(OfferCaps, SessionPortsWrapInsideTheirRange) {
    RillContext context;
    loadLimits(context, "handshakesPerAddress=0\n");
    context.config.sys.rtcLocalPort = 65532;
    auto factory = std::make_shared<FakeSessionFactory>();
    RillP2pHandleImpl handle(true, &context, nullptr, fakeParts(factory));
    for (int i = 0; i < 6; ++i) ASSERT_EQ(offer(handle, "10.0.0.2").result, 0) << i;
    std::vector<int> ports;
    for (auto& s : factory->sessions()) ports.push_back(s->info.localPort);
    EXPECT_EQ(ports, (std::vector<int>{65532, 65533, 65534, 65535, 10000, 10001}));
}

}  // namespace
