// The data channel's SCTP association (RFC 8831/8832) over DTLS, run by usrsctp without its own
// threads. usrsctp callbacks receive an association id, never a pointer to this object: they
// look the id up in a registry, and outgoing packets wait in that entry's queue until the
// owning connection's thread writes them into DTLS (usrsctp's timers may fire on any thread).
// The association answers DATA_CHANNEL_OPEN with an ACK and carries short texts of ours to the
// peer's page (what the station tells a viewer: paused, ended); what the peer sends is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct socket;  // usrsctp's socket

namespace rtc {

class SctpAssociation {
  public:
    static constexpr uint16_t kPort = 5000;
    using Sender = std::function<void(const uint8_t* data, size_t length)>;

    // sender writes one SCTP packet into DTLS; it is called only from this object's methods.
    explicit SctpAssociation(Sender sender);
    ~SctpAssociation();
    SctpAssociation(const SctpAssociation&) = delete;
    SctpAssociation& operator=(const SctpAssociation&) = delete;

    // Opens the socket and starts the association (both ends connect). 0 or -1.
    int start();
    // One SCTP packet read from DTLS.
    void onPacket(const uint8_t* data, size_t length);
    // Runs usrsctp's timers and writes queued packets; call every few tens of milliseconds.
    void onTimer(int64_t nowUs);

    bool established() const;
    int openedChannels() const;
    // Sends text as one string message (PPID 51) on the first channel the peer opened: true when
    // it was handed to SCTP, false while no channel is open.
    bool sendText(const std::string& text);
    // Everything sent so far was acknowledged by the peer (SCTP's "sender dry").
    bool allAcknowledged() const;

  private:
    void flush();

    Sender sender_;
    uintptr_t id_ = 0;
    struct ::socket* socket_ = nullptr;
};

}  // namespace rtc
