/*
 * Tests how network adapters are classified and named by pointing the network code at a fake
 * /sys/class/net tree in a temporary directory, plus fake adapter-list and SSID callbacks
 * installed through setNetAdapterProbe. The fixture's interfaces cover Ethernet, two ways of
 * marking Wi-Fi, virtual, loopback and tunnel devices, and bridges and bonds stacked over them.
 * Each test changes fixture state (failList_, ssids_, operstate files) between calls to see how
 * classification, address lookup, naming and the Wi-Fi SSID scan react. TearDown puts the system
 * probe back and clears the export address. The last two suites run against the real system and
 * the kernel's nl80211 interface.
 */
#include "net/network_name.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "net/export_address.h"
#include "net/net_settings.h"
#include "net/wlan_nl80211.h"

namespace fs = std::filesystem;

namespace {

// A fake /sys/class/net with one interface of each kind, and fake adapter list and SSID queries.
class FakeSysfs : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX with a unique suffix and creates the directory, so separate
        // runs get separate trees.
        char tmpl[] = "/tmp/lumacast-sysfs-XXXXXX";
        root_ = mkdtemp(tmpl);
        // The type files hold the kernel's ARPHRD numbers, 1 for Ethernet, 772 for loopback and
        // 65534 for none; ifindex sets the order in which interfaces are visited.
        netdev("eth0", "1", "up", 2, true);
        netdev("wlan0", "1", "up", 3, true);
        // wlan0 is marked wireless by a wireless/ directory and wlan1 by a phy80211 link; the
        // link's target only has to exist.
        fs::create_directory(root_ / "wlan0" / "wireless");
        netdev("wlan1", "1", "down", 4, true);
        fs::create_directory_symlink(root_ / "eth0", root_ / "wlan1" / "phy80211");
        netdev("veth0", "1", "up", 5, false);  // virtual: no device behind it
        netdev("lo", "772", "unknown", 1, false);
        netdev("tun0", "65534", "unknown", 6, false);
        // A desktop's NIC in a bridge, a bond of two NICs, a bridge over that bond, a container
        // bridge of veth ports, a bridge over Wi-Fi and a bridge listing itself.
        netdev("eth1", "1", "up", 7, true);
        netdev("eth2", "1", "up", 8, true);
        // br0 has eth0 as both port and lower link, so it follows the NIC; brloop's lower link
        // points to itself and vbond has none.
        upper("br0", "bridge", {"eth0"}, {"eth0"}, 9);
        upper("bond0", "bonding", {}, {"eth1", "eth2"}, 10);
        upper("br1", "bridge", {"bond0"}, {"bond0"}, 11);
        upper("docker0", "bridge", {"veth0"}, {"veth0"}, 12);
        upper("brw", "bridge", {"wlan0"}, {"wlan0"}, 13);
        upper("brloop", "bridge", {}, {"brloop"}, 14);
        upper("vbond", "bonding", {}, {}, 15);  // no member yet

        probe_.sysfsRoot = root_.string();
        probe_.listAdapters = [this](std::vector<AdapterAddress>* out) {
            if (failList_) return false;
            *out = {{"lo", "127.0.0.1"},   {"eth0", "10.1.0.2"}, {"wlan0", "10.2.0.2"},
                    {"veth0", "10.3.0.2"}, {"tun0", "10.4.0.2"}, {"ghost", "10.5.0.2"},
                    {"wlan1", "10.6.0.2"}, {"br0", "10.7.0.2"},  {"docker0", "10.8.0.2"}};
            return true;
        };
        // Copies at most size - 1 bytes, so a 4-byte buffer gets 3, and returns -1 for an
        // interface with no entry.
        probe_.querySsid = [this](const std::string& ifname, char* ssid, int size) {
            auto it = ssids_.find(ifname);
            if (it == ssids_.end()) return -1;
            int n = std::min<int>(static_cast<int>(it->second.size()), size - 1);
            std::memcpy(ssid, it->second.data(), static_cast<size_t>(n));
            return n;
        };
        ssids_ = {{"wlan0", "Caf\xc3\xa9-\xff\x01net"}, {"wlan1", "second"}};
        setNetAdapterProbe(probe_);
    }
    void TearDown() override {
        // Restoring the system probe and clearing the export address keeps fixture state away from
        // later tests, which read the real system.
        setNetAdapterProbe(systemAdapterProbe());
        setExportIP(nullptr);
        fs::remove_all(root_);
    }

    void netdev(const char* name, const char* type, const char* operstate, int ifindex, bool device) {
        fs::path dir = root_ / name;
        fs::create_directories(dir);
        std::ofstream(dir / "type") << type << "\n";
        std::ofstream(dir / "operstate") << operstate << "\n";
        std::ofstream(dir / "ifindex") << ifindex << "\n";
        if (device) fs::create_directory(dir / "device");
    }
    // A bridge or bond (kind "bridge" or "bonding") with its ports under brif/ and its lower
    // devices as lower_NAME links, as the kernel lays them out.
    void upper(const char* name, const char* kind, std::vector<std::string> ports,
               std::vector<std::string> lower, int ifindex) {
        netdev(name, "1", "up", ifindex, false);
        fs::create_directory(root_ / name / kind);
        if (std::string(kind) == "bridge") fs::create_directory(root_ / name / "brif");
        for (const std::string& port : ports) fs::create_directory(root_ / name / "brif" / port);
        // Each lower link is the relative path ../NAME, so it resolves inside the fake root rather
        // than the real sysfs.
        for (const std::string& l : lower)
            fs::create_directory_symlink(fs::path("..") / l, root_ / name / ("lower_" + l));
    }
    void setOperstate(const char* name, const char* state) {
        std::ofstream(root_ / name / "operstate") << state;
    }

    std::string netName(const char* exportAddress) {
        setExportIP(exportAddress);
        char buf[64] = {};
        EXPECT_EQ(getNetName(buf, sizeof(buf)), 0);
        return buf;
    }

    fs::path root_;
    NetAdapterProbe probe_;
    bool failList_ = false;
    std::map<std::string, std::string> ssids_;
};

TEST_F(FakeSysfs, ClassifiesAdapters) {
    struct Case {
        const char* ifname;
        int type;
    };
    const Case cases[] = {{"eth0", kAdapterEthernet},  {"wlan0", kAdapterWifi},    {"wlan1", kAdapterWifi},
                          {"veth0", kAdapterOther},    {"lo", kAdapterLoopback},   {"tun0", kAdapterOther},
                          {"ghost", kAdapterOther},    {"../eth0", kAdapterOther}, {"br0", kAdapterEthernet},
                          {"bond0", kAdapterEthernet}, {"br1", kAdapterEthernet},  {"docker0", kAdapterOther},
                          {"brw", kAdapterOther},      {"brloop", kAdapterOther},  {"vbond", kAdapterOther}};
    // ../eth0 must not reach eth0's directory through the path, and ghost has no directory; brw
    // over Wi-Fi and docker0 over veth ports count as other, while br1 over bond0 over two NICs
    // counts as Ethernet.
    for (const Case& c : cases) EXPECT_EQ(adapterTypeFromSysfs(root_.string(), c.ifname), c.type) << c.ifname;
}

TEST_F(FakeSysfs, TypeOfTheAdapterOwningAnAddress) {
    struct Case {
        const char* ip;
        int type;
    };
    // 10.1.0. is a prefix of eth0's address and still finds nothing, so an address must match in
    // full.
    const Case cases[] = {{"10.1.0.2", kAdapterEthernet},
                          {"10.2.0.2", kAdapterWifi},
                          {"10.3.0.2", kAdapterOther},
                          {"127.0.0.1", kAdapterLoopback},
                          {"10.5.0.2", kAdapterOther},
                          {"10.9.9.9", kAdapterNone},
                          {"", kAdapterNone},
                          {"10.1.0.", kAdapterNone}};
    for (const Case& c : cases) {
        char name[kSsidBufferSize] = {};
        EXPECT_EQ(getNetSSIDbyIP(name, sizeof(name), c.ip), c.type) << c.ip;
    }
    EXPECT_EQ(getNetSSIDbyIP(nullptr, 0, nullptr), kAdapterNone);
    failList_ = true;
    char name[kSsidBufferSize] = {};
    EXPECT_EQ(getNetSSIDbyIP(name, sizeof(name), "10.1.0.2"), kAdapterNone);
}

TEST_F(FakeSysfs, NetworkNames) {
    // Ethernet and bridges over a NIC get one fixed name; veth-backed adapters and unlisted or
    // empty addresses get another; Wi-Fi gets its SSID.
    EXPECT_EQ(netName("10.1.0.2"), "有线网络");
    EXPECT_EQ(netName("10.2.0.2"), "Caf\xc3\xa9-\xff\x01net") << "SSID octets pass unchanged";
    EXPECT_EQ(netName("10.3.0.2"), "未知网络");
    EXPECT_EQ(netName("10.7.0.2"), "有线网络") << "a bridge over the NIC";
    EXPECT_EQ(netName("10.8.0.2"), "未知网络") << "a bridge of veth devices";
    EXPECT_EQ(netName("10.9.9.9"), "未知网络");
    EXPECT_EQ(netName(""), "未知网络");
    ssids_.erase("wlan0");
    EXPECT_EQ(netName("10.2.0.2"), "") << "a Wi-Fi adapter whose SSID cannot be read gives an empty name";
    failList_ = true;
    EXPECT_EQ(netName("10.1.0.2"), "未知网络");

    EXPECT_EQ(getNetName(nullptr, 10), -1);
    failList_ = false;
    setExportIP("10.1.0.2");
    char small[4] = {};
    EXPECT_EQ(getNetName(small, sizeof(small)), 0);
    // The Ethernet name's first character takes three UTF-8 bytes, exactly what a 4-byte buffer
    // holds besides its terminator.
    EXPECT_STREQ(small, "有") << "cut to length - 1 bytes";
}

TEST_F(FakeSysfs, WlanSsidVisitsInterfacesInIndexOrder) {
    char buf[64] = {};
    // Interfaces go in ifindex order, wlan0 (3) before wlan1 (4): wlan0 is up and writes its SSID,
    // then the down wlan1 turns the result into failure.
    EXPECT_EQ(getWlanSSID(buf, sizeof(buf)), -1) << "wlan1 is not connected";
    EXPECT_STREQ(buf, "Caf\xc3\xa9-\xff\x01net") << "what wlan0 wrote stays";

    setOperstate("wlan1", "up");
    std::memset(buf, 0, sizeof(buf));
    EXPECT_EQ(getWlanSSID(buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "second") << "the last connected interface wins";

    // An empty SSID from wlan1 fails the call, yet wlan0's SSID remains in the buffer.
    ssids_["wlan1"] = "";
    std::memset(buf, 0, sizeof(buf));
    EXPECT_EQ(getWlanSSID(buf, sizeof(buf)), -1) << "an empty SSID counts as a failure";
    EXPECT_STREQ(buf, "Caf\xc3\xa9-\xff\x01net");

    ssids_.erase("wlan1");
    char small[4] = {};
    EXPECT_EQ(getWlanSSID(small, sizeof(small)), -1) << "a failed query is remembered";
    EXPECT_STREQ(small, "Caf");

    // With wlan0 dormant it is not queried, and wlan1's query fails, so nothing is written.
    setOperstate("wlan0", "dormant");
    std::memset(buf, 0, sizeof(buf));
    EXPECT_EQ(getWlanSSID(buf, sizeof(buf)), -1);
    EXPECT_STREQ(buf, "");

    probe_.sysfsRoot = (root_ / "missing").string();
    setNetAdapterProbe(probe_);
    EXPECT_EQ(getWlanSSID(buf, sizeof(buf)), -1);
}

TEST(SystemNetwork, LoopbackAndExportAddress) {
    // Uses getifaddrs and the real sysfs, so the checks rely only on the loopback interface.
    setNetAdapterProbe(systemAdapterProbe());
    char name[kSsidBufferSize] = {};
    EXPECT_EQ(getNetSSIDbyIP(name, sizeof(name), "127.0.0.1"), kAdapterLoopback)
        << "getifaddrs and /sys/class/net";

    const char* local = getExportIP("127.0.0.1");
    ASSERT_NE(local, nullptr);
    EXPECT_STREQ(local, "127.0.0.1");
    EXPECT_EQ(getExportIP("not-an-address"), nullptr);

    NetSettings s;
    s.cloudApiHost = "localhost";
    setNetSettings(s);
    // With no address given, the local address is the one on the route to the configured cloud
    // host, here localhost.
    local = getExportIP(nullptr);
    ASSERT_NE(local, nullptr) << "the route towards the cloud host";
    EXPECT_STREQ(local, "127.0.0.1");
    setNetSettings(defaultNetSettings());

    EXPECT_EQ(single_ForUrlGetIp(nullptr), nullptr);
    ASSERT_NE(single_ForUrlGetIp("127.0.0.9"), nullptr);
    EXPECT_STREQ(single_ForUrlGetIp("127.0.0.9"), "127.0.0.9");
}

TEST(ExportAddress, CopyTruncatesAndRejectsNull) {
    setExportIP("192.168.100.200");
    char buf[8] = {};
    EXPECT_EQ(copyExportIP(buf, sizeof(buf)), 0);
    // A 15-character address in an 8-byte buffer keeps 7 characters and the terminator.
    EXPECT_STREQ(buf, "192.168");
    EXPECT_EQ(copyExportIP(nullptr, 8), -1);
    char full[64] = {};
    EXPECT_EQ(copyExportIP(full, sizeof(full)), 0);
    EXPECT_STREQ(full, "192.168.100.200");
    setExportIP(nullptr);
    EXPECT_EQ(copyExportIP(full, sizeof(full)), 0);
    EXPECT_STREQ(full, "");
    EXPECT_EQ(localTextToUtf8("投屏"), "投屏");
    EXPECT_EQ(localTextToUtf8(nullptr), "");
}

}  // namespace

namespace {

TEST(Nl80211, NonWirelessInterfacesHaveNoSsid) {
    // Whether or not the kernel offers nl80211 here, neither interface can answer with an SSID.
    char ssid[kSsidBufferSize] = {};
    EXPECT_EQ(nl80211CurrentSsid("lo", ssid, sizeof(ssid)), -1);
    EXPECT_EQ(nl80211CurrentSsid("no-such-if0", ssid, sizeof(ssid)), -1);
    EXPECT_EQ(nl80211CurrentSsid(nullptr, ssid, sizeof(ssid)), -1);
    EXPECT_STREQ(ssid, "");
}

}  // namespace
