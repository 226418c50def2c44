/*
 * Checks the local-address helpers on fixed inputs. Interface lists are cut down to up,
 * non-loopback IPv4 addresses in list order. Comma-separated text keeps only valid IPv4 entries. A
 * configured local IP is left as it is when filled.
 */
#include <gtest/gtest.h>

#include "engine/rtc/rill_local_address.h"

namespace {

TEST(LocalAddress, UpNonLoopbackIpv4InInterfaceOrder) {
    // Only the two up, non-loopback entries with an address survive, in the order they appear: the
    // down eth2, the loopback lo and the second eth1 with an empty address all drop out.
    const std::vector<RillInterfaceAddress> list = {
        {"lo", true, true, "127.0.0.1"},        {"eth1", true, false, "10.213.0.1"},
        {"eth2", false, false, "10.1.1.1"},     {"eth1", true, false, ""},
        {"wlan0", true, false, "192.168.1.20"},
    };
    EXPECT_EQ((std::vector<std::string>{"10.213.0.1", "192.168.1.20"}), rill_usable_ipv4(list));
}

TEST(LocalAddress, AnnouncedListKeepsOnlyIpv4Entries) {
    struct Case {
        const char* text;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {}},
        {"192.0.2.7", {"192.0.2.7"}},
        {" 192.0.2.7 , 192.0.2.8,", {"192.0.2.7", "192.0.2.8"}},
        {"host.example,::1,300.1.1.1,10.0.0.1", {"10.0.0.1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.expected, rill_parse_address_list(c.text));
    }
    RillRtcConfig rtc;
    std::snprintf(rtc.announcedIps, sizeof rtc.announcedIps, "%s", "198.51.100.4");
    EXPECT_EQ(std::vector<std::string>{"198.51.100.4"}, rill_candidate_addresses(rtc));
}

TEST(LocalAddress, HostAddressesLeaveLoopbackOutAndLocalIpIsFilledOnce) {
    // rfind with position 0 returns 0 only when the address starts with "127.", so any loopback
    // address from the host's real interfaces fails here.
    for (const std::string& a : rill_interface_ipv4_addresses()) EXPECT_NE(0u, a.rfind("127.", 0)) << a;
    RillSysConfig sys;
    // A localIp that is already set must come out of rill_fill_local_ip unchanged.
    std::snprintf(sys.localIp, sizeof sys.localIp, "%s", "203.0.113.9");
    rill_fill_local_ip(sys);
    EXPECT_STREQ("203.0.113.9", sys.localIp);
}

}  // namespace
