/*
 * Runs one SCTP association per object on usrsctp's threadless, callback-driven mode, keyed by a
 * numeric id instead of a pointer. Each callback (connOutput for outgoing packets, onReceive for
 * incoming messages and notifications) finds its Entry in g_entries under g_mutex, and the public
 * queries read the same Entry. start must run before anything moves. After that, onPacket and
 * onTimer feed usrsctp, and they, like sendText and start itself, end in flush. flush answers
 * pending DATA_CHANNEL_OPEN messages and then hands queued packets to the Sender outside the lock.
 */
#include "engine/rtc/sctp_association.h"

#include <netinet/in.h>
#include <usrsctp.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "base/rill_log.h"

namespace rtc {

namespace {

constexpr uint32_t kPpidControl = 50;  // WebRTC DCEP
constexpr uint32_t kPpidString = 51;   // WebRTC string
constexpr uint8_t kDcepOpen = 0x03;
constexpr uint8_t kDcepAck = 0x02;

// Per-association state shared by the usrsctp callbacks and the owning object; it stays in
// g_entries from construction until the destructor erases it.
struct Entry {
    std::deque<std::vector<uint8_t>> outbox;
    std::vector<uint16_t> acksDue;      // streams whose DATA_CHANNEL_OPEN waits for its ACK
    std::vector<uint16_t> openStreams;  // acknowledged, first opened first
    bool established = false;
    // sendText clears it before each send and a SENDER_DRY notification sets it again, so
    // allAcknowledged reports true before anything was sent.
    bool dry = true;  // no data of ours waits for the peer's acknowledgement
    // Counts only streams whose ACK usrsctp accepted in flush.
    int openedChannels = 0;
};

std::mutex g_mutex;  // guards everything below
std::map<uintptr_t, Entry> g_entries;
// Only ever incremented, so ids start at 1 and each new association gets a fresh one.
uintptr_t g_nextId = 1;
// Negative until the first tickTimers call, which takes that moment as its starting point and
// fires nothing.
int64_t g_lastTimerUs = -1;

// usrsctp's debug output, formatted into 512 bytes (longer text is cut) and logged at trace level.
void debugPrint(const char* format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    rill_log_text(RILL_LOG_TRACE, "%s", text);
}

// usrsctp's output callback: addr is the id registered as the connection address, and the packet
// is copied into that entry's outbox instead of being written here, because only flush on the
// owning object hands packets to the Sender.
int connOutput(void* addr, void* buffer, size_t length, uint8_t, uint8_t) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_entries.find(reinterpret_cast<uintptr_t>(addr));
    // When the id was already erased, or 1024 packets already wait, the packet is discarded.
    if (it == g_entries.end() || it->second.outbox.size() >= 1024) return 0;  // gone or stalled: drop
    const uint8_t* b = static_cast<const uint8_t*>(buffer);
    it->second.outbox.emplace_back(b, b + length);
    return 0;
}

// ulpInfo is the id given to usrsctp_socket in start. established follows the latest ASSOC_CHANGE
// state, dry follows SENDER_DRY, and each DATA_CHANNEL_OPEN queues its stream for flush to
// acknowledge; every other message is dropped. data is freed here even when the entry is gone.
int onReceive(struct socket*, union sctp_sockstore, void* data, size_t length, struct sctp_rcvinfo info,
              int flags, void* ulpInfo) {
    const uintptr_t id = reinterpret_cast<uintptr_t>(ulpInfo);
    if (data) {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_entries.find(id);
        if (it != g_entries.end()) {
            if (flags & MSG_NOTIFICATION) {
                const auto* n = static_cast<const sctp_notification*>(data);
                // Both size checks guard the union reads: the header before sn_type, the whole
                // sctp_assoc_change before sac_state.
                if (length >= sizeof(n->sn_header) && n->sn_header.sn_type == SCTP_ASSOC_CHANGE &&
                    length >= sizeof(sctp_assoc_change)) {
                    const uint16_t state = n->sn_assoc_change.sac_state;
                    it->second.established = state == SCTP_COMM_UP || state == SCTP_RESTART;
                } else if (length >= sizeof(n->sn_header) && n->sn_header.sn_type == SCTP_SENDER_DRY_EVENT) {
                    it->second.dry = true;
                }
            } else if (ntohl(info.rcv_ppid) == kPpidControl && length >= 1 &&
                       static_cast<const uint8_t*>(data)[0] == kDcepOpen) {
                it->second.acksDue.push_back(info.rcv_sid);
            }
        }
        free(data);
    }
    return 1;
}

// Initialized once per process with no usrsctp threads; connOutput and debugPrint serve every
// association.
void initOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        usrsctp_init_nothreads(0, connOutput, debugPrint);
        usrsctp_sysctl_set_sctp_ecn_enable(0);
    });
}

// usrsctp's timers are process-wide: advance them by the real time elapsed, whoever calls.
void tickTimers(int64_t nowUs) {
    // Example: last 1,000 us, now 3,500 us gives 2 ms elapsed and moves last to 3,000 us, so the
    // 500 us remainder carries into the next call; calls under 1 ms apart return early.
    int64_t elapsedMs = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_lastTimerUs < 0) g_lastTimerUs = nowUs;
        elapsedMs = (nowUs - g_lastTimerUs) / 1000;
        if (elapsedMs <= 0) return;
        g_lastTimerUs += elapsedMs * 1000;
    }
    // Called after releasing g_mutex, since timers can emit packets through connOutput, which
    // locks it.
    usrsctp_handle_timers(static_cast<uint32_t>(elapsedMs));
}

}  // namespace

// The Entry exists from here on, so queries and callbacks find it even before start.
SctpAssociation::SctpAssociation(Sender sender) : sender_(std::move(sender)) {
    initOnce();
    std::lock_guard<std::mutex> lock(g_mutex);
    id_ = g_nextId++;
    g_entries[id_];
}

// Anything usrsctp emits after the entry is erased finds no entry and is dropped by connOutput.
SctpAssociation::~SctpAssociation() {
    if (socket_) {
        usrsctp_shutdown(socket_, SHUT_RDWR);
        usrsctp_close(socket_);
    }
    usrsctp_deregister_address(reinterpret_cast<void*>(id_));
    std::lock_guard<std::mutex> lock(g_mutex);
    g_entries.erase(id_);
}

int SctpAssociation::start() {
    // The id serves both as the AF_CONN address and as the socket's ulp_info, which is how
    // connOutput and onReceive find the entry.
    usrsctp_register_address(reinterpret_cast<void*>(id_));
    socket_ = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, onReceive, nullptr, 0,
                             reinterpret_cast<void*>(id_));
    if (!socket_) return -1;
    usrsctp_set_non_blocking(socket_, 1);
    // Linger on with a zero timeout makes close end the association at once instead of a graceful
    // shutdown.
    linger lingerOpt{1, 0};
    usrsctp_setsockopt(socket_, SOL_SOCKET, SO_LINGER, &lingerOpt, sizeof lingerOpt);
    int on = 1;
    usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_NODELAY, &on, sizeof on);
    // Makes onReceive get stream id and PPID in sctp_rcvinfo, which the DCEP check reads.
    usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_RECVRCVINFO, &on, sizeof on);
    sctp_event event{};
    event.se_assoc_id = SCTP_ALL_ASSOC;
    event.se_on = 1;
    event.se_type = SCTP_ASSOC_CHANGE;
    usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_EVENT, &event, sizeof event);
    event.se_type = SCTP_SENDER_DRY_EVENT;
    usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_EVENT, &event, sizeof event);
    sctp_initmsg init{};
    // 1024 streams each way, so stream ids 0 to 1023 are usable.
    init.sinit_num_ostreams = 1024;
    init.sinit_max_instreams = 1024;
    usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_INITMSG, &init, sizeof init);

    sockaddr_conn local{};
    local.sconn_family = AF_CONN;
    local.sconn_port = htons(kPort);
    local.sconn_addr = reinterpret_cast<void*>(id_);
    if (usrsctp_bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) return -1;
    // The remote address equals the local one: both ends connect to kPort, and the id only routes
    // packets to this object's outbox.
    sockaddr_conn remote = local;
    int r = usrsctp_connect(socket_, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
    // A non-blocking connect usually reports EINPROGRESS; flush then writes the queued INIT.
    if (r < 0 && errno != EINPROGRESS) return -1;
    flush();
    return 0;
}

void SctpAssociation::onPacket(const uint8_t* data, size_t length) {
    // Called without g_mutex because usrsctp can run onReceive and connOutput from here, and both
    // lock it.
    usrsctp_conninput(reinterpret_cast<void*>(id_), data, length, 0);
    flush();
}

void SctpAssociation::onTimer(int64_t nowUs) {
    tickTimers(nowUs);
    flush();
}

bool SctpAssociation::established() const {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_entries.find(id_);
    return it != g_entries.end() && it->second.established;
}

int SctpAssociation::openedChannels() const {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_entries.find(id_);
    return it != g_entries.end() ? it->second.openedChannels : 0;
}

bool SctpAssociation::sendText(const std::string& text) {
    uint16_t stream;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        Entry& entry = g_entries[id_];
        // Fails without sending before start, for empty text, or while no channel was
        // acknowledged.
        if (!socket_ || entry.openStreams.empty() || text.empty()) return false;
        stream = entry.openStreams.front();
        // Cleared before the send so allAcknowledged cannot report true between this message and
        // its acknowledgement.
        entry.dry = false;
    }
    sctp_sndinfo info{};
    info.snd_sid = stream;
    info.snd_ppid = htonl(kPpidString);
    info.snd_flags = SCTP_EOR;
    const bool sent = usrsctp_sendv(socket_, text.data(), text.size(), nullptr, 0, &info, sizeof info,
                                    SCTP_SENDV_SNDINFO, 0) >= 0;
    flush();
    return sent;
}

bool SctpAssociation::allAcknowledged() const {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_entries.find(id_);
    return it != g_entries.end() && it->second.dry;
}

// Two phases, each taking g_mutex only around entry access. First it sends an ACK for each queued
// DATA_CHANNEL_OPEN and records the stream as open, then it drains the outbox to sender_ one
// packet at a time. ACKs go first so their packets leave in the same drain.
void SctpAssociation::flush() {
    std::vector<uint16_t> acks;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        acks.swap(g_entries[id_].acksDue);
    }
    for (uint16_t stream : acks) {
        sctp_sndinfo info{};
        info.snd_sid = stream;
        info.snd_ppid = htonl(kPpidControl);
        info.snd_flags = SCTP_EOR;
        const uint8_t ack = kDcepAck;
        // A stream whose ACK is refused is neither counted nor kept for a later try.
        if (socket_ &&
            usrsctp_sendv(socket_, &ack, 1, nullptr, 0, &info, sizeof info, SCTP_SENDV_SNDINFO, 0) >= 0) {
            std::lock_guard<std::mutex> lock(g_mutex);
            Entry& entry = g_entries[id_];
            ++entry.openedChannels;
            entry.openStreams.push_back(stream);
        }
    }
    for (;;) {
        std::vector<uint8_t> packet;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            auto& box = g_entries[id_].outbox;
            if (box.empty()) break;
            // Each packet is taken under the lock and sent after releasing it, so packets queued
            // meanwhile are picked up by the same loop.
            packet.swap(box.front());
            box.pop_front();
        }
        sender_(packet.data(), packet.size());
    }
}

}  // namespace rtc
