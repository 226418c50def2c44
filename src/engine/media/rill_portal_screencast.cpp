/*
 * Runs the desktop portal's ScreenCast exchange over the session D-Bus and hands back what is
 * needed to reach the cast's PipeWire node. start() first reads the interface's version, source
 * types and cursor modes. It then runs CreateSession, SelectSources and Start through request(),
 * each ending the whole run at the first failure, and finishes with OpenPipeWireRemote. request()
 * subscribes to the Response signal at the request path the portal will use, makes the call, then
 * pumps context_ until the answer arrives, a deadline passes or keepWaiting turns false. The
 * session handle kept along the way is what the destructor closes.
 */
#include "engine/media/rill_portal_screencast.h"

#include <gio/gunixfdlist.h>

#include <chrono>
#include <cstdio>

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
// Bit values of the portal's source type and cursor mode masks, and the persist mode that keeps
// the choice until the person revokes it.
constexpr uint32_t kSourceMonitor = 1;
constexpr uint32_t kCursorHidden = 1;
constexpr uint32_t kCursorEmbedded = 2;
constexpr uint32_t kPersistUntilRevoked = 2;
// A method call itself returns at once (the answer comes later as a signal).
constexpr int kCallTimeoutMs = 10000;

// A steady clock, so the deadlines in request() are unaffected by changes to the wall clock.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A uint32 property of the ScreenCast interface, or 0 when the portal lacks it.
uint32_t screenCastProperty(GDBusConnection* bus, const char* name) {
    RillGError error;
    RillVariant reply(
        g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", kScreenCast, name), G_VARIANT_TYPE("(v)"),
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
    // A failed call, for example no portal on the bus or no such property, yields 0, which start()
    // reads as no screen cast support.
    if (!reply) return 0;
    GVariant* boxed = nullptr;
    g_variant_get(reply.get(), "(v)", &boxed);
    RillVariant value(boxed);
    // A value of any other type also gives 0.
    return g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value.get()) : 0;
}

}  // namespace

// Filled in by the signal callback in request(). Per the portal, code 0 is success, 1 is cancelled
// by the person and anything else is failure.
struct RillPortalScreenCast::Response {
    bool arrived = false;
    uint32_t code = 2;
    RillVariant results;  // a{sv}
};

RillPortalScreenCast::RillPortalScreenCast() = default;

// Closing the session ends the cast. Errors are ignored, and nothing is sent when start() never
// obtained a session.
RillPortalScreenCast::~RillPortalScreenCast() {
    if (bus_ && !sessionHandle_.empty()) {
        RillVariant reply(g_dbus_connection_call_sync(
            bus_.get(), kPortalName, sessionHandle_.c_str(), "org.freedesktop.portal.Session", "Close",
            nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
    }
}

// The process id plus a rising counter keeps tokens distinct between requests of this object and
// between processes. For example, with pid 4242 the calls end in "4242_1", then "4242_2".
std::string RillPortalScreenCast::newToken() {
    char token[48];
    std::snprintf(token, sizeof token, "lumacast%u_%u", static_cast<unsigned>(getpid()), ++tokenCounter_);
    return token;
}

bool RillPortalScreenCast::request(const char* method, GVariant* parameters, const char* token, int timeoutMs,
                                   const std::function<bool()>& keepWaiting, Response* response,
                                   std::string* error) {
    RillVariant params(parameters);
    // Listen before asking: the answer can come before the call returns (the bus handles our
    // match rule before the call, as it reads a connection's messages in order).
    const std::string path = "/org/freedesktop/portal/desktop/request/" + senderPath_ + "/" + token;
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus_.get(), kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* args,
           gpointer data) {
            // Runs inside g_main_context_iteration below. It stores the answer's code and results,
            // then marks the answer as arrived.
            auto* r = static_cast<Response*>(data);
            GVariant* results = nullptr;
            g_variant_get(args, "(u@a{sv})", &r->code, &results);
            r->results = RillVariant(results);
            r->arrived = true;
        },
        response, nullptr);
    RillGError callError;
    // The reply's object path is not read. Matching relies on the predicted path above.
    RillVariant reply(g_dbus_connection_call_sync(bus_.get(), kPortalName, kPortalPath, kScreenCast, method,
                                                  params.get(), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                                                  kCallTimeoutMs, nullptr, callError.out()));
    bool ok = false;
    if (!reply) {
        *error = std::string(method) + ": " + callError.text();
    } else {
        // A timeoutMs of 0 or less sets no deadline, so only keepWaiting ends the wait. With
        // 30000, the deadline is now plus 30 s.
        const int64_t deadline = timeoutMs > 0 ? nowMs() + timeoutMs : INT64_MAX;
        // Wakes the wait below regularly, so that a stop is seen.
        GSource* tick = g_timeout_source_new(100);
        g_source_set_callback(
            tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
        g_source_attach(tick, context_.get());
        // An empty keepWaiting counts as keep waiting.
        while (!response->arrived && nowMs() < deadline && (!keepWaiting || keepWaiting()))
            g_main_context_iteration(context_.get(), TRUE);
        g_source_destroy(tick);
        g_source_unref(tick);
        // An answer that arrived counts as success even if the deadline has also passed.
        if (response->arrived)
            ok = true;
        else if (nowMs() >= deadline)
            *error = std::string(method) + ": no answer from the portal";
        else
            *error = std::string(method) + ": stopped while waiting";
    }
    // Unsubscribing on every path means the callback never writes into a Response after this call
    // returns.
    g_dbus_connection_signal_unsubscribe(bus_.get(), subscription);
    return ok;
}

// Every early return keeps the default Failed outcome unless it sets one. Only the final step
// reports Started.
RillPortalScreenCast::Result RillPortalScreenCast::start(const Options& options,
                                                         const std::function<bool()>& keepWaiting) {
    Result result;
    RillGError error;
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus_) {
        result.message = std::string("no D-Bus session bus: ") + error.text();
        return result;
    }
    // Request paths spell the unique name ":1.42" as "1_42".
    senderPath_ = g_dbus_connection_get_unique_name(bus_.get()) + 1;
    for (char& c : senderPath_)
        if (c == '.') c = '_';

    const uint32_t version = screenCastProperty(bus_.get(), "version");
    const uint32_t sources = screenCastProperty(bus_.get(), "AvailableSourceTypes");
    // Version 0 means the property could not be read at all.
    if (version == 0 || !(sources & kSourceMonitor)) {
        result.message = "the desktop portal offers no screen cast for this desktop (no ScreenCast backend)";
        return result;
    }
    // This is 0 when the portal lacks the property. In that case no cursor_mode is sent below.
    const uint32_t cursorModes = screenCastProperty(bus_.get(), "AvailableCursorModes");

    // CreateSession
    Response created;
    std::string token = newToken();
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    // The session gets its own fresh token, separate from the request's handle_token.
    g_variant_builder_add(&b, "{sv}", "session_handle_token", g_variant_new_string(newToken().c_str()));
    if (!request("CreateSession", g_variant_new("(a{sv})", &b), token.c_str(), options.stepTimeoutMs,
                 keepWaiting, &created, &result.message))
        return result;
    const char* session = nullptr;
    // "&s" points into created.results, so the string is copied into sessionHandle_ before created
    // goes out of scope.
    if (created.code != 0 || !g_variant_lookup(created.results.get(), "session_handle", "&s", &session)) {
        result.outcome = created.code == 1 ? Outcome::Cancelled : Outcome::Failed;
        result.message = "the portal did not create a screen cast session";
        return result;
    }
    sessionHandle_ = session;

    // SelectSources: one monitor, the pointer drawn in by the compositor when it can.
    Response selected;
    token = newToken();
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&b, "{sv}", "types", g_variant_new_uint32(kSourceMonitor));
    g_variant_builder_add(&b, "{sv}", "multiple", g_variant_new_boolean(FALSE));
    // With embedPointer and modes 3, this picks 2 (embedded). With modes 1 it picks hidden. With
    // modes 0 the key is left out and the portal's default applies.
    uint32_t cursorMode = 0;
    if (options.embedPointer && (cursorModes & kCursorEmbedded))
        cursorMode = kCursorEmbedded;
    else if (cursorModes & kCursorHidden)
        cursorMode = kCursorHidden;
    if (cursorMode) g_variant_builder_add(&b, "{sv}", "cursor_mode", g_variant_new_uint32(cursorMode));
    // persist_mode and restore_token are sent only to portals of version 4 or later.
    if (version >= 4) {
        // Asked once: the portal remembers the choice and gives a token for the next run.
        g_variant_builder_add(&b, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
        if (!options.restoreToken.empty())
            g_variant_builder_add(&b, "{sv}", "restore_token",
                                  g_variant_new_string(options.restoreToken.c_str()));
    }
    if (!request("SelectSources", g_variant_new("(oa{sv})", sessionHandle_.c_str(), &b), token.c_str(),
                 options.stepTimeoutMs, keepWaiting, &selected, &result.message))
        return result;
    if (selected.code != 0) {
        result.outcome = selected.code == 1 ? Outcome::Cancelled : Outcome::Failed;
        result.message = selected.code == 1 ? "the person cancelled the screen choice"
                                            : "the portal refused the screen choice";
        return result;
    }
    // Embedded only when that mode was actually requested.
    result.pointerEmbedded = cursorMode == kCursorEmbedded;

    // Start: the backend asks the person (or restores the earlier choice) and starts casting.
    Response started;
    token = newToken();
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    // A timeout of 0 leaves the wait for the person's answer to keepWaiting alone. The empty
    // string is the parent window.
    if (!request("Start", g_variant_new("(osa{sv})", sessionHandle_.c_str(), "", &b), token.c_str(), 0,
                 keepWaiting, &started, &result.message))
        return result;
    if (started.code != 0) {
        result.outcome = started.code == 1 ? Outcome::Cancelled : Outcome::Failed;
        result.message = started.code == 1 ? "the person cancelled the screen cast"
                                           : "the portal's backend could not start the screen cast";
        return result;
    }
    // The streams are an array of (node, properties) pairs. Because "multiple" was false, only the
    // first entry is read.
    GVariant* streamsRaw =
        g_variant_lookup_value(started.results.get(), "streams", G_VARIANT_TYPE("a(ua{sv})"));
    RillVariant streams(streamsRaw);
    if (!streams || g_variant_n_children(streams.get()) == 0) {
        result.message = "the portal started a screen cast without a stream";
        return result;
    }
    GVariant* streamProps = nullptr;
    g_variant_get_child(streams.get(), 0, "(u@a{sv})", &result.node, &streamProps);
    RillVariant props(streamProps);
    // Size is optional. When it is missing, width and height stay 0.
    g_variant_lookup(props.get(), "size", "(ii)", &result.width, &result.height);
    const char* restore = nullptr;
    // The portal returns a restore token only when it accepted persistence.
    if (g_variant_lookup(started.results.get(), "restore_token", "&s", &restore))
        result.restoreToken = restore;

    // OpenPipeWireRemote: a PipeWire connection that can see only this cast's node.
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE_VARDICT);
    GUnixFDList* fdsRaw = nullptr;
    RillGError openError;
    RillVariant opened(g_dbus_connection_call_with_unix_fd_list_sync(
        bus_.get(), kPortalName, kPortalPath, kScreenCast, "OpenPipeWireRemote",
        g_variant_new("(oa{sv})", sessionHandle_.c_str(), &none), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, options.stepTimeoutMs, nullptr, &fdsRaw, nullptr, openError.out()));
    RillGObject<GUnixFDList> fds(fdsRaw);
    if (!opened || !fds) {
        result.message = std::string("OpenPipeWireRemote: ") + openError.text();
        return result;
    }
    // "h" is an index into the returned fd list, not the descriptor itself.
    gint32 index = -1;
    g_variant_get(opened.get(), "(h)", &index);
    RillGError fdError;
    // g_unix_fd_list_get returns a duplicate the caller owns, which the UniqueFd takes over. On
    // error it returns -1, which the check below catches.
    result.pipewireFd = UniqueFd(g_unix_fd_list_get(fds.get(), index, fdError.out()));
    if (result.pipewireFd.get() < 0) {
        result.message = std::string("OpenPipeWireRemote: ") + fdError.text();
        return result;
    }
    result.outcome = Outcome::Started;
    return result;
}
