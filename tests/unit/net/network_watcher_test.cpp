// Which rtnetlink batches count as a change of the network, and that a malformed one cannot make
// the reader run past its end.
#include "net/network_watcher.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> batch(std::initializer_list<uint16_t> types, uint32_t payload = 8) {
    std::vector<uint8_t> out;
    for (uint16_t type : types) {
        nlmsghdr h{};
        h.nlmsg_len = static_cast<uint32_t>(NLMSG_LENGTH(payload));
        h.nlmsg_type = type;
        const size_t at = out.size();
        out.resize(at + NLMSG_ALIGN(h.nlmsg_len));
        std::memcpy(out.data() + at, &h, sizeof h);
    }
    return out;
}

TEST(NetworkWatcher, BatchesThatHoldAChange) {
    const struct {
        const char* name;
        std::vector<uint8_t> data;
        bool change;
    } cases[] = {
        {"address added", batch({RTM_NEWADDR}), true},
        {"address removed", batch({RTM_DELADDR}), true},
        {"link up or down", batch({RTM_NEWLINK}), true},
        {"route changed after neighbour noise", batch({RTM_NEWNEIGH, RTM_DELROUTE}), true},
        {"neighbours only", batch({RTM_NEWNEIGH, RTM_DELNEIGH}), false},
        {"done marker only", batch({NLMSG_DONE}), false},
        {"empty", {}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(netlinkBatchHasChange(c.data.data(), c.data.size()), c.change) << c.name;
}

TEST(NetworkWatcher, AMalformedBatchCountsAsAChangeAndIsNotReadPastItsEnd) {
    std::vector<uint8_t> data = batch({RTM_NEWNEIGH, RTM_NEWNEIGH});
    nlmsghdr h;
    std::memcpy(&h, data.data(), sizeof h);
    h.nlmsg_len = 4096;  // claims more than the batch holds
    std::memcpy(data.data(), &h, sizeof h);
    EXPECT_TRUE(netlinkBatchHasChange(data.data(), data.size()));
    h.nlmsg_len = 3;  // shorter than its own header
    std::memcpy(data.data(), &h, sizeof h);
    EXPECT_TRUE(netlinkBatchHasChange(data.data(), data.size()));
    // A header cut short at the end is not read.
    EXPECT_FALSE(netlinkBatchHasChange(data.data(), sizeof(nlmsghdr) - 1));
}

}  // namespace
