/*
 * Checks HostPolicy's hostAllowed against a table of Host header values, and hostPart against
 * header and origin forms. The policy takes interface addresses from a callback. It also accepts
 * loopback names and addresses, and hosts added with addAllowedHosts. The second half shows that a
 * name never calls the callback, and that an address added to the interface list later is accepted
 * on the next call.
 */
#include "engine/signal/host_policy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace rill {
namespace {

TEST(HostPolicy, AnswersOnlyTheStationsOwnHosts) {
    std::atomic<int> lookups{0};
    std::vector<std::string> interfaces = {"10.0.0.5", "192.168.7.20"};
    // Captures interfaces by reference, so the push_back further down changes what the next lookup
    // returns; lookups counts the calls.
    HostPolicy policy([&] {
        ++lookups;
        return interfaces;
    });
    // One comma-separated list takes a bare address and a full origin alike; of the origin only
    // its lower-cased host is kept, so station.lan:1988 passes.
    policy.addAllowedHosts("203.0.113.9, http://Station.Lan:49152/");
    struct Case {
        const char* host;
        bool allowed;
    } cases[] = {
        {"10.0.0.5:1988", true},
        {"10.0.0.5", true},
        {"192.168.7.20:1988", true},
        {"127.0.0.1:1988", true},
        {"127.1.2.3", true},
        {"LocalHost:1988", true},
        {"[::1]:1988", true},
        {"203.0.113.9:1988", true},  // announced
        {"station.lan:1988", true},  // the host of a page origin
        {" 10.0.0.5:1988 ", true},
        {"10.0.0.6:1988", false},
        {"evil.example:1988", false},
        {"evil.example", false},
        {"10.0.0.5.evil.example", false},
        {"10.0.0.5:abc", false},
        {"10.0.0.5:0", false},
        {"10.0.0.5:70000", false},
        {"10.0.0.5:", false},
        {"10.0.0.5 :1988", false},
        {"[::2]:1988", false},
        {"[::1", false},
        {"", false},
        {"user@10.0.0.5", false},
    };
    for (const Case& c : cases) EXPECT_EQ(policy.hostAllowed(c.host), c.allowed) << "Host: " << c.host;

    // A name is never looked up among the interfaces; an address the station moved to is
    // answered at once.
    lookups = 0;
    EXPECT_FALSE(policy.hostAllowed("evil.example"));
    EXPECT_EQ(lookups, 0);
    interfaces.push_back("10.0.0.6");
    EXPECT_TRUE(policy.hostAllowed("10.0.0.6:1988"));
}

TEST(HostPolicy, HostPartOfHeadersAndOrigins) {
    EXPECT_EQ(hostPart("http://10.0.0.5:49152"), "10.0.0.5");
    EXPECT_EQ(hostPart("HTTPS://Web.Example/"), "web.example");
    EXPECT_EQ(hostPart("[::1]:80"), "[::1]");
    EXPECT_EQ(hostPart("web.example:1988"), "web.example");
    // A value containing a space yields the empty string.
    EXPECT_EQ(hostPart("bad host"), "");
}

}  // namespace
}  // namespace rill
