/*
 * Sends a list of datagrams to one address. When GSO is on, send() splits the list into runs that
 * share the first datagram's size and hands each run to the kernel as one sendmsg with a
 * UDP_SEGMENT control message. Single datagrams, and every run once GSO is off, go through
 * sendMmsg in batches of up to 64. An error that marks GSO as unsupported clears gso_, so later
 * runs and calls skip that path. The return value counts only the datagrams the kernel accepted.
 */
#include "engine/rtc/udp_batch.h"

#include <netinet/udp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifndef UDP_SEGMENT
// Defined here for system headers that do not declare it; whether the option works is still up to
// the kernel.
#define UDP_SEGMENT 103
#endif

namespace rtc {

namespace {
constexpr size_t kMaxSegments = 64;     // UDP_MAX_SEGMENTS
constexpr size_t kMaxGsoBytes = 65000;  // one UDP datagram before segmentation
}  // namespace

size_t UdpBatchSender::send(int fd, const uint8_t* const* data, const size_t* lengths, size_t count,
                            const sockaddr_in& to) {
    if (!gso_) return sendMmsg(fd, data, lengths, count, to);
    size_t done = 0, i = 0;
    while (i < count) {
        // A run of datagrams of the first one's size; the run's last one may be shorter (the last
        // fragment of a frame).
        const size_t segment = lengths[i];
        size_t n = 1, bytes = segment;
        // The run grows while the next datagram is no larger than the segment size and the total
        // stays within kMaxGsoBytes. A shorter datagram ends the run, since only the last segment
        // may be short. Example: lengths 1200, 1200, 800, 1200 give a run of 3 (3200 bytes), and
        // the fourth datagram starts a new run.
        while (i + n < count && n < kMaxSegments && lengths[i + n] <= segment &&
               bytes + lengths[i + n] <= kMaxGsoBytes) {
            bytes += lengths[i + n];
            ++n;
            if (lengths[i + n - 1] < segment) break;
        }
        // gso_ is checked again because an earlier run in this same call may have cleared it; the
        // remaining runs then go by sendmmsg.
        if (n == 1 || !gso_) {
            done += sendMmsg(fd, data + i, lengths + i, n, to);
            i += n;
            continue;
        }
        iovec vectors[kMaxSegments];
        for (size_t k = 0; k < n; ++k) vectors[k] = iovec{const_cast<uint8_t*>(data[i + k]), lengths[i + k]};
        // One control message carries the segment size as 16 bits; the kernel cuts the
        // concatenated iovecs into datagrams of that size.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
        msghdr msg{};
        msg.msg_name = const_cast<sockaddr_in*>(&to);
        msg.msg_namelen = sizeof to;
        msg.msg_iov = vectors;
        msg.msg_iovlen = n;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_UDP;
        c->cmsg_type = UDP_SEGMENT;
        c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
        const uint16_t size = static_cast<uint16_t>(segment);
        memcpy(CMSG_DATA(c), &size, sizeof size);
        // On any other error the whole run counts as unsent, and the loop still moves on to the
        // next run.
        if (sendmsg(fd, &msg, 0) >= 0) {
            done += n;
        } else if (errno == EINVAL || errno == EIO || errno == ENOPROTOOPT || errno == EOPNOTSUPP) {
            gso_ = false;  // no GSO here: the same datagrams go with sendmmsg
            done += sendMmsg(fd, data + i, lengths + i, n, to);
        }
        i += n;
    }
    return done;
}

size_t UdpBatchSender::sendMmsg(int fd, const uint8_t* const* data, const size_t* lengths, size_t count,
                                const sockaddr_in& to) {
    constexpr size_t kBatch = 64;
    mmsghdr messages[kBatch];
    iovec vectors[kBatch];
    size_t done = 0;
    for (size_t at = 0; at < count; at += kBatch) {
        const size_t n = std::min(kBatch, count - at);
        for (size_t k = 0; k < n; ++k) {
            vectors[k] = iovec{const_cast<uint8_t*>(data[at + k]), lengths[at + k]};
            messages[k] = mmsghdr{};
            messages[k].msg_hdr.msg_name = const_cast<sockaddr_in*>(&to);
            messages[k].msg_hdr.msg_namelen = sizeof to;
            messages[k].msg_hdr.msg_iov = &vectors[k];
            messages[k].msg_hdr.msg_iovlen = 1;
        }
        size_t sent = 0;
        // sendmmsg may accept only the front of the batch, so the loop resends from the first
        // message it did not take.
        while (sent < n) {
            int r = sendmmsg(fd, messages + sent, static_cast<unsigned>(n - sent), 0);
            if (r <= 0) break;  // a full socket buffer drops the rest, as sendto would
            sent += static_cast<size_t>(r);
        }
        done += sent;
    }
    return done;
}

}  // namespace rtc
