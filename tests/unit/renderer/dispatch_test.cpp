// Action dispatch: service selection, the authorization check, action lookup and result codes,
// the controller address per request, state-variable queries and the cookie of the handler.
#include <thread>

#include "renderer_fixture.h"

namespace renderer_test {
namespace {

using Dispatch = RendererTest;

// No grant is set here, since this fixture is the plain RendererTest: ConnectionManager answers,
// the other services get 401 with no result document, and no handler runs.
TEST_F(Dispatch, ConnectionManagerIsOpenOtherServicesNeedAuthorization) {
    FakeAction token("ConnectionManager", "GetAuthorization");
    EXPECT_EQ(token.run().code(), 0);
    EXPECT_EQ(token.output("Token"), kToken);

    for (const char* service : {"AVTransport", "RenderingControl", "GeneralControl"}) {
        FakeAction refused(service, service[0] == 'G' ? "SetGeneralAction" : "GetVolume");
        EXPECT_EQ(refused.run().code(), 401) << service;
        EXPECT_EQ(refused.text(), "Invalid Action");
        // A refused request carries no result document at all, not an empty one.
        EXPECT_EQ(refused.result(), nullptr);
    }
    EXPECT_TRUE(CallbackRecorder::calls.empty()) << "no handler ran for a refused request";

    // The same kind of request that was refused succeeds once the source address is granted.
    ASSERT_EQ(UpnpSetAuthorizationToken("192.168.1.7", 1), 1);
    FakeAction volume("RenderingControl", "GetVolume");
    EXPECT_EQ(volume.run().code(), 0);
    EXPECT_EQ(volume.output("CurrentVolume"), "50");
}

// Action and service names are matched exactly, so wrong case, an action the service lacks or an
// unknown service all give 401 Invalid Action, as does a request for another device's UDN.
TEST_F(Dispatch, UnknownServiceOrActionIsInvalidAction) {
    UpnpSetAuthorizationToken("192.168.1.7", 1);
    struct Case {
        const char* service;
        const char* action;
    } cases[] = {{"ConnectionManager", "getAuthorization"},
                 {"AVTransport", "play"},
                 {"AVTransport", "Record"},
                 {"ContentDirectory", "Browse"}};
    for (const auto& c : cases) {
        FakeAction action(c.service, c.action);
        EXPECT_EQ(action.run().code(), 401) << c.service << "#" << c.action;
        EXPECT_EQ(action.text(), "Invalid Action");
    }
    FakeAction otherDevice("ConnectionManager", "GetAuthorization");
    // A known service and action still fail when the request names another device.
    UpnpActionRequest_strcpy_DevUDN(otherDevice.request(), "uuid:someone-else");
    EXPECT_EQ(otherDevice.run().code(), 401);
}

// A missing Token argument maps to 402, a token that does not match maps to 501, and the text is
// Invalid Token in both.
TEST_F(Dispatch, HandlerResultsMapTo402And501) {
    FakeAction missing("ConnectionManager", "SetAuthorization", {{"Enable", "1"}});
    EXPECT_EQ(missing.run().code(), 402);
    EXPECT_EQ(missing.text(), "Invalid Token");

    FakeAction wrongToken("ConnectionManager", "SetAuthorization",
                          {{"Token", "0A1B2C3D-4E5F"}, {"Enable", "1"}});
    EXPECT_EQ(wrongToken.run().code(), 501);
    EXPECT_EQ(wrongToken.text(), "Invalid Token");
    // The refused call granted nothing to the requester.
    EXPECT_EQ(UpnpCheckAuthorization("192.168.1.7"), 0);
}

// Two threads dispatch concurrently from different granted addresses; every callback must carry
// the address of its own request, 200 each, so no address leaks between requests.
TEST_F(Dispatch, EachRequestCarriesItsOwnControllerAddress) {
    UpnpSetAuthorizationToken("10.0.0.1", 1);
    UpnpSetAuthorizationToken("10.0.0.2", 1);
    auto worker = [](const char* source) {
        for (int i = 0; i < 200; ++i) {
            FakeAction play("AVTransport", "Play", {}, source);
            play.run();
        }
    };
    std::thread a(worker, "10.0.0.1");
    std::thread b(worker, "10.0.0.2");
    a.join();
    b.join();
    int fromA = 0, fromB = 0;
    for (const auto& call : CallbackRecorder::calls) {
        ASSERT_EQ(call.pairs.at(0).first, "dmcip");
        // A bool adds as 0 or 1, counting the calls per address.
        fromA += call.pairs[0].second == "10.0.0.1";
        fromB += call.pairs[0].second == "10.0.0.2";
    }
    EXPECT_EQ(fromA, 200);
    EXPECT_EQ(fromB, 200);
}

// A state variable is found by exact name within the named service; a name from another service or
// in another case gives 404 Invalid Variable.
TEST_F(Dispatch, StateVariableQueries) {
    struct Case {
        const char* service;
        const char* name;
        int code;
        const char* value;
    } cases[] = {{"RenderingControl", "Volume", 0, "50"},
                 {"RenderingControl", "Mute", 0, "0"},
                 {"AVTransport", "TransportState", 0, "NO_MEDIA_PRESENT"},
                 {"GeneralControl", "VerticalKeystone", 0, "0"},
                 {"AVTransport", "Volume", 404, nullptr},
                 {"RenderingControl", "volume", 404, nullptr}};
    for (const auto& c : cases) {
        // A fresh request per case, deleted at the end, so one case's error or value cannot carry
        // into the next.
        UpnpStateVarRequest* query = UpnpStateVarRequest_new();
        UpnpStateVarRequest_strcpy_DevUDN(query, (std::string("uuid:") + kUuid).c_str());
        UpnpStateVarRequest_strcpy_ServiceID(query, serviceIdOf(c.service).c_str());
        UpnpStateVarRequest_strcpy_StateVarName(query, c.name);
        renderer::answerStateVariableQuery(query);
        EXPECT_EQ(UpnpStateVarRequest_get_ErrCode(query), c.code) << c.service << "/" << c.name;
        const char* value = UpnpStateVarRequest_get_CurrentVal_cstr(query);
        if (c.value != nullptr) {
            EXPECT_STREQ(value, c.value);
        } else {
            EXPECT_STREQ(UpnpStateVarRequest_get_ErrStr_cstr(query), "Invalid Variable");
        }
        UpnpStateVarRequest_delete(query);
    }
}

// The handler only dispatches when its cookie matches the active registration, so a cookie from an
// earlier start leaves the request untouched.
TEST_F(Dispatch, EventHandlerServesOnlyTheActiveRegistration) {
    renderer::setActiveDevice(7, -1);
    FakeAction stale("ConnectionManager", "GetAuthorization");
    // A sentinel error code shows whether the handler wrote to the request at all.
    UpnpActionRequest_set_ErrCode(stale.request(), 12345);
    KAVODeviceEventHandler(UPNP_CONTROL_ACTION_REQUEST, stale.request(),
                           reinterpret_cast<void*>(std::uintptr_t{6}));
    EXPECT_EQ(stale.code(), 12345) << "a cookie of an earlier start is ignored";
    KAVODeviceEventHandler(UPNP_CONTROL_ACTION_REQUEST, stale.request(),
                           reinterpret_cast<void*>(std::uintptr_t{7}));
    EXPECT_EQ(stale.code(), 0);
    EXPECT_EQ(stale.output("Token"), kToken);
    // Clearing the registration keeps it from reaching later tests.
    renderer::clearActiveDevice();
}

}  // namespace
}  // namespace renderer_test
