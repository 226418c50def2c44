// Sending many datagrams to one address with few system calls: runs of equal-sized datagrams go
// as one UDP GSO send (UDP_SEGMENT, Linux 4.18+), the rest with sendmmsg.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

namespace rtc {

class UdpBatchSender {
  public:
    // Sends count datagrams on fd; returns how many the kernel took.
    size_t send(int fd, const uint8_t* const* data, const size_t* lengths, size_t count,
                const sockaddr_in& to);
    void setGso(bool enabled) { gso_ = enabled; }

  private:
    size_t sendMmsg(int fd, const uint8_t* const* data, const size_t* lengths, size_t count,
                    const sockaddr_in& to);
    bool gso_ = true;  // switched off for good when the kernel refuses it
};

}  // namespace rtc
