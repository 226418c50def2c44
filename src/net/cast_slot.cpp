/*
 * Drives one cast slot as a toggle. When idle, press resolves the screen code to a renderer
 * address, fetches a SOAP authorization token, sets it, and hands over the stream URI. When
 * casting, press sends a stop to the stored address. remoteIp_ and remotePort_ are written in the
 * resolve step and reused by the later stop. casting_ becomes 1 only after every start step has
 * succeeded.
 */
#include "net/cast_slot.h"

#include <cstdio>

#include "base/rill_log.h"
#include "base/signalling_port.h"
#include "net/cast_messages.h"
#include "net/export_address.h"
#include "net/screen_code.h"
#include "net/soap_client.h"

namespace {

constexpr int kNoTokenError = 106;
constexpr int kAuthorizationRefusedError = 107;
constexpr int kUnknownError = -1;

}  // namespace

CastSlot::CastSlot(int number) : number_(number) {}

// The outcome keeps the slot's current state, which is still idle after a failed start, and
// carries the code's text for the status line.
CastPressOutcome CastSlot::fail(int errorCode) {
    CastPressOutcome outcome;
    outcome.casting = casting();
    outcome.errorCode = errorCode;
    outcome.statusText = GetErrorMsg(errorCode);
    return outcome;
}

void CastSlot::logResolved() const {
    if (number_ == 1) {
        rill_log_text(RILL_LOG_TRACE, "slotMirrorCast getRemoteIPPort remoteIp=%s, remotePort=%d.\n",
                      remoteIp_, remotePort_);
    } else {
        rill_log_text(RILL_LOG_TRACE, "slotMirrorCast getRemoteIPPort remoteIp%d=%s, remotePort%d=%d.\n",
                      number_, remoteIp_, number_, remotePort_);
    }
}

CastPressOutcome CastSlot::press(const char* codeUtf8) {
    if (casting()) {
        // Stop goes to the address of the start, whatever the code box says now; it never fails
        // visibly.
        soapStop(remoteIp_, remotePort_);
        casting_ = 0;
        // A default outcome means idle, error code 0 and an empty status text, so the window
        // clears the status line.
        return {};
    }

    const int resolved = getRemoteIPPort(codeUtf8, remoteIp_, sizeof(remoteIp_), &remotePort_);
    // The resolved address is logged before the result is checked, so a failed resolution is
    // logged as well.
    logResolved();
    if (resolved != 0) return fail(resolved);

    char token[kSoapTokenSize] = {};
    if (soapGetAuthorization(remoteIp_, remotePort_, token, sizeof(token)) != 0) return fail(kUnknownError);
    // An answer that carries no token gets its own code, 106, instead of the generic -1.
    if (!token[0]) return fail(kNoTokenError);

    const int authorized = soapSetAuthorization(remoteIp_, remotePort_, token);
    if (authorized == kSoapRefused) return fail(kAuthorizationRefusedError);
    if (authorized != 0) return fail(kUnknownError);

    char exportAddress[kExportAddressSize] = {};
    copyExportIP(exportAddress, sizeof(exportAddress));
    char uri[64] = {};
    if (std::snprintf(uri, sizeof(uri), "%s:%d", exportAddress, kSignallingPort) < 0) uri[0] = '\0';
    if (soapSetAVTransportURI(remoteIp_, remotePort_, uri, kStreamMetadata) != 0) return fail(kUnknownError);

    casting_ = 1;
    CastPressOutcome outcome;
    outcome.casting = true;
    return outcome;
}
