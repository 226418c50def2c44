// The controller authorization registry and the UUID of the additions layer.
#include <gtest/gtest.h>
#include <upnp.h>

#include <string>
#include <thread>
#include <vector>

#include "renderer/authorization_registry.h"
#include "renderer/upnp_additions.h"

namespace {

// check answers 1 only while the stored value is 1; set answers 1 for every accepted update, and
// setting 0 removes the entry instead of keeping a 0.
TEST(AuthorizationRegistry, EnableValues) {
    renderer::AuthorizationRegistry registry;
    EXPECT_EQ(registry.check("192.168.1.7"), 0);
    EXPECT_EQ(registry.set("192.168.1.7", 1), 1);
    EXPECT_EQ(registry.check("192.168.1.7"), 1);
    EXPECT_EQ(registry.check("192.168.1.8"), 0);
    EXPECT_EQ(registry.set("192.168.1.7", 2), 1) << "other values are recorded";
    EXPECT_EQ(registry.check("192.168.1.7"), 0) << "but only 1 authorizes";
    EXPECT_EQ(registry.set("192.168.1.7", 1), 1);
    EXPECT_EQ(registry.set("192.168.1.7", 0), 1) << "0 withdraws";
    EXPECT_EQ(registry.check("192.168.1.7"), 0);
    // The size is back to 0, so the final 0 deleted the entry that the 2 and the 1 had created.
    EXPECT_EQ(registry.size(), 0u);
}

// Only exact dotted-quad text is accepted, so even a trailing space or a null pointer is refused,
// and a full registry refuses new addresses but not known ones.
TEST(AuthorizationRegistry, OnlyIpv4TextsAndBoundedSize) {
    renderer::AuthorizationRegistry registry;
    for (const char* bad : {"", "evil.example", "::1", "1.2.3", "1.2.3.4.5", "1.2.3.4 "}) {
        EXPECT_EQ(registry.set(bad, 1), 0) << bad;
        EXPECT_EQ(registry.check(bad), 0) << bad;
    }
    EXPECT_EQ(registry.set(nullptr, 1), 0);
    for (std::size_t i = 0; i < renderer::AuthorizationRegistry::kMaxEntries; ++i) {
        // i / 256 and i % 256 form the last two octets, so each index yields its own address;
        // index 300 gives 10.0.1.44.
        std::string address = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        ASSERT_EQ(registry.set(address.c_str(), 1), 1) << address;
    }
    EXPECT_EQ(registry.set("10.9.9.9", 1), 0) << "a full registry refuses new addresses";
    EXPECT_EQ(registry.set("10.0.0.5", 1), 1) << "but still updates known ones";
    EXPECT_EQ(registry.set("10.0.0.5", 0), 1);
    // The place only became free because the previous line set this known address to 0.
    EXPECT_EQ(registry.set("10.9.9.9", 1), 1) << "a withdrawn entry frees its place";
}

// Four threads each write 200 distinct addresses, and the thread index in the third octet keeps
// their sets apart: 4 × 200 = 800 entries, which also requires kMaxEntries to be at least 800.
TEST(AuthorizationRegistry, ConcurrentUse) {
    renderer::AuthorizationRegistry registry;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&registry, t] {
            for (int i = 0; i < 500; ++i) {
                // i % 200 makes the second 300 iterations repeat addresses, so those calls update
                // entries rather than add them.
                std::string address = "172.16." + std::to_string(t) + "." + std::to_string(i % 200);
                registry.set(address.c_str(), 1);
                EXPECT_EQ(registry.check(address.c_str()), 1);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(registry.size(), 800u);
}

// Outside begin and end, UpnpGetUuid fails with UPNP_E_FINISH and leaves an empty string; inside,
// it returns the same version-4 UUID each time, a new one per start, and end also clears the
// registry.
TEST(UpnpAdditions, UuidLivesFromInitToFinishAndFinishClearsAuthorizations) {
    char uuid[44] = "junk";
    EXPECT_EQ(UpnpGetUuid(uuid, sizeof uuid), UPNP_E_FINISH);
    EXPECT_STREQ(uuid, "");

    renderer::upnpAdditionsBegin();
    ASSERT_EQ(UpnpGetUuid(uuid, sizeof uuid), 0);
    EXPECT_EQ(std::string(uuid).size(), 36u);
    // In the 8-4-4-4-12 layout index 14 is the first character of the third group.
    EXPECT_EQ(uuid[14], '4') << "version 4";
    char again[44];
    UpnpGetUuid(again, sizeof again);
    EXPECT_STREQ(uuid, again);
    // 14 bytes take 13 characters and the terminator; the call reports the cut but still fills
    // what fits.
    char head[14];
    EXPECT_NE(UpnpGetUuid(head, sizeof head), 0) << "a cut UUID is reported";
    EXPECT_EQ(std::string(head), std::string(uuid, 13));

    EXPECT_EQ(UpnpSetAuthorizationToken("192.168.1.7", 1), 1);
    EXPECT_EQ(UpnpCheckAuthorization("192.168.1.7"), 1);
    renderer::upnpAdditionsEnd();
    // The grant is gone after end, not merely hidden until the next start.
    EXPECT_EQ(UpnpCheckAuthorization("192.168.1.7"), 0);

    renderer::upnpAdditionsBegin();
    char next[44];
    UpnpGetUuid(next, sizeof next);
    EXPECT_STRNE(uuid, next) << "each start has its own UUID";
    renderer::upnpAdditionsEnd();
}

// The app ID is kept as given, and a null pointer sets it back to empty.
TEST(UpnpAdditions, AppIdIsKept) {
    UpnpSetAppID("0123456789abcdef0123456789abcdef");
    char id[64];
    EXPECT_EQ(UpnpGetAppID(id, sizeof id), 0);
    EXPECT_STREQ(id, "0123456789abcdef0123456789abcdef");
    UpnpSetAppID(nullptr);
    UpnpGetAppID(id, sizeof id);
    EXPECT_STREQ(id, "");
}

}  // namespace
