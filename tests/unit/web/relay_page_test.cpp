// The relay page's URL (the server, the mountpoint and the pin in the fragment, encoded) and its
// scripts copied into a web root, or a message saying which package is missing.
#include "web/relay_page.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

TEST(RelayViewUrl, CarriesServerMountpointAndPinInTheFragment) {
    EXPECT_EQ(
        "http://10.0.0.2:49152/h5/relay/relay.html#server=http%3A%2F%2F10.0.0.5%3A8088%2Fjanus&id=42&pin=aZ9",
        formatRelayViewUrl("10.0.0.2:49152", "http://10.0.0.5:8088/janus", 42, "aZ9"));
    EXPECT_EQ("http://h/h5/relay/relay.html#server=s&id=1", formatRelayViewUrl("h", "s", 1, ""));
    EXPECT_EQ("a-b.c_d~%20%26%3D%23%C3%A9", percentEncode("a-b.c_d~ &=#\xC3\xA9"));
}

TEST(RelayScripts, AreCopiedIntoTheWebRootOrTheProblemIsSaid) {
    char dirTemplate[] = "/tmp/relay-page-XXXXXX";
    const fs::path dir = mkdtemp(dirTemplate);
    std::ofstream(dir / "j.js") << "janus";
    std::ofstream(dir / "a.js") << "adapter";
    std::string problem;
    ASSERT_TRUE(installRelayScripts((dir / "web").string(), &problem, (dir / "j.js").string(),
                                    (dir / "a.js").string()))
        << problem;
    std::ifstream copied(dir / "web/h5/relay/janus.js");
    std::string text;
    copied >> text;
    EXPECT_EQ("janus", text);
    EXPECT_TRUE(fs::exists(dir / "web/h5/relay/adapter.js"));

    EXPECT_FALSE(installRelayScripts((dir / "web").string(), &problem, (dir / "missing.js").string(),
                                     (dir / "a.js").string()));
    EXPECT_NE(std::string::npos, problem.find("libjs-janus-gateway")) << problem;
    fs::remove_all(dir);
}
