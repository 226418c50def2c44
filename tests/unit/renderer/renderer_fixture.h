// Shared pieces of the renderer unit tests: a filled service table and fake action requests.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <upnp.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "renderer/action_callback.h"
#include "renderer/action_dispatch.h"
#include "renderer/description_writer.h"
#include "renderer/renderer_state.h"
#include "renderer/service_table.h"
#include "renderer/upnp_additions.h"
#include "renderer/xml_util.h"

namespace renderer_test {

// The UDN the service table is filled from, and the one FakeAction and the state-variable queries
// address.
constexpr const char* kUuid = "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3";
// Set as the controller token by the fixture; it is the first 13 characters of kUuid, and its
// first five name the presentation page.
constexpr const char* kToken = "0a1b2c3d-4e5f";

using DocumentPtr = std::unique_ptr<IXML_Document, renderer::IxmlDocumentDeleter>;

// A parse failure is recorded as a non-fatal expectation and yields an owner of a null document,
// so callers that go on use ASSERT_NE or a later assertion.
inline DocumentPtr parse(const std::string& text) {
    IXML_Document* document = nullptr;
    EXPECT_EQ(ixmlParseBufferEx(text.c_str(), &document), IXML_SUCCESS) << text;
    return DocumentPtr(document);
}

// The page name "0a1b2" matches what presentationPagePath derives from kToken.
inline std::string descriptionText(const std::string& uuid = kUuid) {
    return renderer::formatDeviceDescription({"Lumacast", "http://maker.invalid/", uuid, "0a1b2"});
}

// One call of the application's callback as the recording callback saw it.
struct CallbackCall {
    int code;
    std::vector<std::pair<std::string, std::string>> pairs;  // integers as decimal text
};

// Static members let a plain function be handed to setActionCallback; the mutex guards them
// because dispatch can run on several threads at once.
struct CallbackRecorder {
    static std::mutex mutex;
    static std::vector<CallbackCall> calls;
    static std::optional<std::string> reply;

    // Numeric arguments become decimal text and text arguments are copied, and the stored reply is
    // returned as the callback's answer, empty unless a test set one.
    static std::optional<std::string> record(int code, int count, const KAVOActionArg* args) {
        std::lock_guard<std::mutex> lock(mutex);
        CallbackCall call{code, {}};
        for (int i = 0; i < count; ++i) {
            call.pairs.emplace_back(args[i].name,
                                    args[i].isNumber ? std::to_string(args[i].number) : args[i].text);
        }
        calls.push_back(std::move(call));
        return reply;
    }
};

// Service table filled from our own description, a started additions layer with the token set,
// and the recording callback.
class RendererTest : public ::testing::Test {
  protected:
    // The service table is filled from the renderer's own description before the additions layer
    // starts; no address is granted here, so derived fixtures do that themselves.
    void SetUp() override {
        auto description = parse(descriptionText());
        ASSERT_EQ(renderer::fillServiceTable(description.get(), "http://10.0.0.1:49152/description.xml"), 0);
        renderer::upnpAdditionsBegin();
        renderer::setControllerToken(kToken);
        renderer::setActionCallback(CallbackRecorder::record);
        // The recorder is reset under the same mutex that record takes.
        std::lock_guard<std::mutex> lock(CallbackRecorder::mutex);
        CallbackRecorder::calls.clear();
        CallbackRecorder::reply.reset();
    }
    // Reverses SetUp so the next test starts with no callback, no running additions layer and no
    // token.
    void TearDown() override {
        renderer::setActionCallback(nullptr);
        renderer::upnpAdditionsEnd();
        renderer::setControllerToken("");
    }
};

inline std::string serviceIdOf(const char* service) {
    return std::string("urn:upnp-org:serviceId:") + service;
}

// An action request as pupnp hands it to the event handler.
class FakeAction {
  public:
    // Builds the action element with the service type as namespace and each argument as a child;
    // values go in unescaped, so they must be plain text for the parse to succeed.
    FakeAction(const char* service, const char* action,
               std::vector<std::pair<std::string, std::string>> args = {}, const char* source = "192.168.1.7")
        : request_(UpnpActionRequest_new()) {
        std::string body =
            std::string("<u:") + action + " xmlns:u=\"urn:schemas-upnp-org:service:" + service + ":1\">";
        for (const auto& arg : args) body += "<" + arg.first + ">" + arg.second + "</" + arg.first + ">";
        body += std::string("</u:") + action + ">";
        document_ = parse(body);
        UpnpActionRequest_strcpy_DevUDN(request_, (std::string("uuid:") + kUuid).c_str());
        UpnpActionRequest_strcpy_ServiceID(request_, serviceIdOf(service).c_str());
        UpnpActionRequest_strcpy_ActionName(request_, action);
        // The request only points at the parsed body; document_ owns it and keeps it alive until
        // FakeAction is destroyed.
        UpnpActionRequest_set_ActionRequest(request_, document_.get());
        // A zeroed IPv4 address from source stands in for the control point address that dispatch
        // passes on as dmcip.
        sockaddr_storage address{};
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        inet_pton(AF_INET, source, &v4->sin_addr);
        UpnpActionRequest_set_CtrlPtIPAddr(request_, &address);
    }
    // Frees the result document the handler attached, then the request; the body is freed after
    // this by document_'s deleter.
    ~FakeAction() {
        ixmlDocument_free(UpnpActionRequest_get_ActionResult(request_));
        UpnpActionRequest_delete(request_);
    }
    // Copying is deleted because the object owns the request and its documents.
    FakeAction(const FakeAction&) = delete;
    FakeAction& operator=(const FakeAction&) = delete;

    // Returns the object so a test can chain run() with code(), text() or output().
    FakeAction& run() {
        renderer::dispatchAction(request_);
        return *this;
    }
    int code() const { return UpnpActionRequest_get_ErrCode(request_); }
    std::string text() const { return UpnpActionRequest_get_ErrStr_cstr(request_); }
    IXML_Document* result() const { return UpnpActionRequest_get_ActionResult(request_); }
    // Reads the first element of that name from the result document the handler attached.
    std::optional<std::string> output(const char* name) const {
        return renderer::firstElementText(result(), name);
    }
    UpnpActionRequest* request() { return request_; }

  private:
    UpnpActionRequest* request_;
    DocumentPtr document_;
};

}  // namespace renderer_test
