// The action handlers: the callback contract, what they store and answer, and authorization.
#include <algorithm>

#include "renderer/action_handlers.h"
#include "renderer_fixture.h"

namespace renderer_test {
namespace {

// Grants authorization to FakeAction's default source address before each test, after the base
// fixture has started the additions layer, so requests to AVTransport, RenderingControl and
// GeneralControl get past the check that dispatch applies to every service but ConnectionManager.
class Actions : public RendererTest {
  protected:
    void SetUp() override {
        RendererTest::SetUp();
        // Without this grant the dispatcher answers 401 for the non-ConnectionManager services, as
        // Dispatch.ConnectionManagerIsOpenOtherServicesNeedAuthorization shows.
        UpnpSetAuthorizationToken("192.168.1.7", 1);
    }
};

// Each case must succeed, call the callback exactly once with the listed code, and pass a leading
// dmcip pair with the requester address followed by the listed names in order; the names can
// include arguments the request never carried, such as Stop's Type and instanceid or the lengths
// and Position of SetAVTransportURI.
TEST_F(Actions, CallbackCodesAndPairsFollowTheContract) {
    struct Case {
        const char* service;
        const char* action;
        std::vector<std::pair<std::string, std::string>> args;
        int code;
        std::vector<std::string> names;  // after "dmcip"
    } cases[] = {
        {"AVTransport", "Pause", {}, 7, {}},
        {"AVTransport", "Play", {{"Speed", "1"}}, 8, {}},
        {"AVTransport", "Seek", {{"Unit", "REL_TIME"}, {"Target", "00:01:00"}}, 10, {"Unit", "Target"}},
        {"AVTransport",
         "SetAVTransportURI",
         {{"CurrentURI", "http://a/b"}, {"CurrentURIMetaData", "meta"}},
         11,
         {"CurrentURI", "CurrentURIMetaData", "CurrentURILength", "CurrentURIMetaDataLength", "instanceid",
          "Position"}},
        {"AVTransport", "Stop", {}, 13, {"Type", "instanceid"}},
        {"RenderingControl", "GetMute", {}, 20, {}},
        {"RenderingControl", "SetMute", {{"DesiredMute", "1"}}, 21, {"DesiredMute"}},
        {"RenderingControl", "GetVolume", {}, 22, {}},
        {"RenderingControl", "SetVolume", {{"DesiredVolume", "10"}}, 23, {"DesiredVolume"}},
        {"GeneralControl",
         "SetGeneralAction",
         {{"Action", "a"}, {"Parameter", "p"}},
         24,
         {"Action", "Parameter"}},
        {"ConnectionManager", "SetAuthorization", {{"Token", kToken}, {"Enable", "1"}}, 28, {}},
    };
    // The recorder is cleared per case, so index 0 is always this case's call.
    for (const auto& c : cases) {
        CallbackRecorder::calls.clear();
        FakeAction action(c.service, c.action, c.args);
        // Streaming the error text makes a failing case show why dispatch refused it.
        EXPECT_EQ(action.run().code(), 0) << c.action << ": " << action.text();
        ASSERT_EQ(CallbackRecorder::calls.size(), 1u) << c.action;
        const CallbackCall& call = CallbackRecorder::calls[0];
        EXPECT_EQ(call.code, c.code) << c.action;
        // The plus one is the dmcip pair: Seek expects three pairs, SetAVTransportURI seven, Pause
        // only one.
        ASSERT_EQ(call.pairs.size(), c.names.size() + 1) << c.action;
        EXPECT_EQ(call.pairs[0], std::make_pair(std::string("dmcip"), std::string("192.168.1.7")));
        // Only names are compared here; the values of SetAVTransportURI are checked in the next
        // test.
        for (std::size_t i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(call.pairs[i + 1].first, c.names[i]) << c.action;
    }
}

// With this metadata the callback gets the URI prefixed by the requester address and a semicolon,
// while GetPositionInfo and GetMediaInfo later report the URI exactly as received.
TEST_F(Actions, SetAVTransportUriHandsRewrittenFormAndStoresReceivedOne) {
    FakeAction set("AVTransport", "SetAVTransportURI",
                   {{"CurrentURI", "rtsp://x"}, {"CurrentURIMetaData", "object.item.adbMirror"}});
    ASSERT_EQ(set.run().code(), 0);
    const auto& pairs = CallbackRecorder::calls.at(0).pairs;
    // Pair 1 is CurrentURI in its rewritten form.
    EXPECT_EQ(pairs[1].second, "192.168.1.7;rtsp://x");
    // Pair 3 counts the rewritten URI, not the received one: 11 address characters plus the
    // semicolon plus 8 for the URI give 20.
    EXPECT_EQ(pairs[3].second, "20");
    // Pair 4 is the metadata length, and the 21-character metadata string gives 21.
    EXPECT_EQ(pairs[4].second, "21");
    // Pairs 5 and 6, instanceid and Position, are handed over as empty text.
    EXPECT_EQ(pairs[5].second, "");
    EXPECT_EQ(pairs[6].second, "");

    // A separate request reads the stored state, so the stored form is checked apart from what the
    // callback received.
    FakeAction position("AVTransport", "GetPositionInfo");
    position.run();
    EXPECT_EQ(position.output("TrackURI"), "rtsp://x");
    EXPECT_EQ(position.output("TrackMetaData"), "object.item.adbMirror");
    FakeAction media("AVTransport", "GetMediaInfo");
    media.run();
    EXPECT_EQ(media.output("CurrentURIMetaData"), "object.item.adbMirror");
    // One track is reported once a URI is stored.
    EXPECT_EQ(media.output("NrTracks"), "1");
}

// An empty CurrentURI still succeeds but never reaches the callback, and GetMediaInfo then reports
// an empty URI.
TEST_F(Actions, EmptyUriIsStoredWithoutCallback) {
    FakeAction set("AVTransport", "SetAVTransportURI", {{"CurrentURI", ""}, {"CurrentURIMetaData", "plain"}});
    EXPECT_EQ(set.run().code(), 0);
    EXPECT_TRUE(CallbackRecorder::calls.empty());
    FakeAction media("AVTransport", "GetMediaInfo");
    EXPECT_EQ(media.run().output("CurrentURI"), "");
}

// The first call stores a URI; the second, too long, is answered 501 only after the callback has
// run, and the state from the first call stays.
TEST_F(Actions, RefusedUriWasHandedOverButNotStored) {
    FakeAction first("AVTransport", "SetAVTransportURI",
                     {{"CurrentURI", "keep"}, {"CurrentURIMetaData", "m"}});
    ASSERT_EQ(first.run().code(), 0);
    // 2048 characters is enough to be refused; the exact limit is not pinned by this test.
    FakeAction tooLong("AVTransport", "SetAVTransportURI",
                       {{"CurrentURI", std::string(2048, 'u')}, {"CurrentURIMetaData", "new"}});
    EXPECT_EQ(tooLong.run().code(), 501);
    EXPECT_EQ(tooLong.text(), "Internal Error");
    EXPECT_EQ(CallbackRecorder::calls.size(), 2u) << "the callback saw the URI before it was refused";
    FakeAction position("AVTransport", "GetPositionInfo");
    position.run();
    EXPECT_EQ(position.output("TrackURI"), "keep");
    EXPECT_EQ(position.output("TrackMetaData"), "m") << "nothing else is stored";
}

// SetVolume and SetMute succeed without changing what the getters report, and GetTransportInfo
// returns fixed answers whatever the service table holds.
TEST_F(Actions, RenderingSettersChangeNothingAndTransportInfoIsFixed) {
    FakeAction volume("RenderingControl", "SetVolume", {{"DesiredVolume", "10"}});
    FakeAction mute("RenderingControl", "SetMute", {{"DesiredMute", "1"}});
    EXPECT_EQ(volume.run().code(), 0);
    EXPECT_EQ(mute.run().code(), 0);
    FakeAction getVolume("RenderingControl", "GetVolume");
    FakeAction getMute("RenderingControl", "GetMute");
    // Volume stays 50 even after a request to set 10.
    EXPECT_EQ(getVolume.run().output("CurrentVolume"), "50");
    EXPECT_EQ(getMute.run().output("CurrentMute"), "0");

    // The table write itself succeeds (returns 1), so an unchanged CurrentSpeed shows
    // GetTransportInfo does not read this variable.
    ASSERT_EQ(DmrDeviceSetServiceTableVar(DMR_SERVICE_AVT, 11, "2"), 1);  // TransportPlaySpeed
    FakeAction info("AVTransport", "GetTransportInfo");
    info.run();
    EXPECT_EQ(info.output("CurrentSpeed"), "1");
    EXPECT_EQ(info.output("CurrentTransportState"), "NO_MEDIA_PRESENT");
    EXPECT_EQ(info.output("CurrentTransportStatus"), "OK");
}

// The Parameter output carries the callback's reply, "unknown" when the callback returns nothing
// or none is installed, and at most 255 characters of it.
TEST_F(Actions, SetGeneralActionAnswersTheReplyOrUnknown) {
    FakeAction noReply("GeneralControl", "SetGeneralAction", {{"Action", "a"}, {"Parameter", "p"}});
    EXPECT_EQ(noReply.run().output("Parameter"), "unknown");

    // record returns this value as the callback's answer for every later call in this test.
    CallbackRecorder::reply = std::string(300, 'r');
    FakeAction longReply("GeneralControl", "SetGeneralAction", {{"Action", "a"}, {"Parameter", ""}});
    // 300 characters in, 255 out: the reply is cut, not refused.
    EXPECT_EQ(longReply.run().output("Parameter"), std::string(255, 'r'));

    // TearDown clears the callback again, so nothing needs restoring afterward.
    renderer::setActionCallback(nullptr);
    FakeAction noCallback("GeneralControl", "SetGeneralAction", {{"Action", "a"}, {"Parameter", "p"}});
    EXPECT_EQ(noCallback.run().output("Parameter"), "unknown");
}

// GetProtocolInfo answers an empty Source and a Sink list built from the sink protocol table.
TEST_F(Actions, ProtocolInfoListsTheSinkTypes) {
    FakeAction info("ConnectionManager", "GetProtocolInfo");
    ASSERT_EQ(info.run().code(), 0);
    EXPECT_EQ(info.output("Source"), "");
    const std::string sink = *info.output("Sink");
    EXPECT_EQ(renderer::sinkProtocolInfoCount(), 185);
    // 185 entries joined by single commas leave 184 separators, so no entry is empty or doubled.
    EXPECT_EQ(std::count(sink.begin(), sink.end(), ','), 184);
    // rfind with a start of 0 is a starts-with test for the first entry.
    EXPECT_EQ(sink.rfind("http-get:*:image/x-ycbcr-yuv420:*,", 0), 0u);
    // 23 is the length of the expected last entry with its leading comma.
    EXPECT_EQ(sink.substr(sink.size() - 23), ",http-get:*:audio/asf:*");
    EXPECT_EQ(sink.find(' '), std::string::npos);
}

// Covers both grant actions, their outputs, the Enable parsing, address checks and the token
// requirement, with the source set away from the fixture default so grants can be told apart.
TEST_F(Actions, AuthorizationActions) {
    // This source address is not the one the fixture authorized, so a later check shows the grant
    // went to the requester.
    FakeAction set("ConnectionManager", "SetAuthorization", {{"Token", kToken}, {"Enable", "1"}}, "10.1.1.1");
    ASSERT_EQ(set.run().code(), 0);
    // 44 bytes hold the 36-character UUID and its terminator; a smaller buffer makes UpnpGetUuid
    // report a cut UUID.
    char uuid[44];
    ASSERT_EQ(UpnpGetUuid(uuid, sizeof uuid), 0);
    EXPECT_EQ(set.output("Uuid"), std::string("uuid:") + uuid);
    EXPECT_EQ(UpnpCheckAuthorization("10.1.1.1"), 1);

    // The requester is the same, but the grant is checked on DeviceIP.
    FakeAction device("ConnectionManager", "SetDeviceAuthorization",
                      {{"DeviceIP", "192.168.1.30"}, {"Token", kToken}, {"Enable", "1"}}, "10.1.1.1");
    ASSERT_EQ(device.run().code(), 0);
    EXPECT_EQ(UpnpCheckAuthorization("192.168.1.30"), 1) << "the named address, not the requester's";
    // The count is still the one call from the earlier SetAuthorization.
    EXPECT_EQ(CallbackRecorder::calls.size(), 1u) << "SetDeviceAuthorization has no callback";

    // A non-numeric Enable still gives success, but it withdraws the grant the first call made for
    // this requester.
    FakeAction abc("ConnectionManager", "SetAuthorization", {{"Token", kToken}, {"Enable", "abc"}},
                   "10.1.1.1");
    EXPECT_EQ(abc.run().code(), 0);
    EXPECT_EQ(UpnpCheckAuthorization("10.1.1.1"), 0) << "Enable abc is 0";

    // A DeviceIP that is not IPv4 text is refused with 501, in line with the registry accepting
    // only IPv4 texts.
    FakeAction notAnAddress("ConnectionManager", "SetDeviceAuthorization",
                            {{"DeviceIP", "evil.example"}, {"Token", kToken}, {"Enable", "1"}});
    EXPECT_EQ(notAnAddress.run().code(), 501);
    EXPECT_EQ(notAnAddress.text(), "Invalid Action");

    // With the controller token cleared, even an empty Token is refused.
    renderer::setControllerToken("");
    FakeAction noToken("ConnectionManager", "SetAuthorization", {{"Token", ""}, {"Enable", "1"}});
    EXPECT_EQ(noToken.run().code(), 501);
    EXPECT_EQ(noToken.text(), "Invalid Token");
}

}  // namespace
}  // namespace renderer_test
