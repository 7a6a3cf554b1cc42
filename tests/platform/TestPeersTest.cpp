// The check the tests make before they talk to a program that others wrote.
#include "TestPeers.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

using testing::HasSubstr;

namespace {

// Runs the setup script with --packages and returns all it prints; if popen fails the result is
// empty, which the caller's assertion reports with the script's name.
std::string SetupPackages() {
    std::string out;
    if (FILE* pipe = popen(GRV_SETUP_SCRIPT " --packages", "r")) {
        char buffer[1024];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

} // namespace

TEST(TestPeers, EveryPeersPackageIsOneThatSetupInstalls) {
    std::istringstream words(SetupPackages());
    std::set<std::string> packages;
    for (std::string word; words >> word;)
        packages.insert(word);
    ASSERT_FALSE(packages.empty()) << GRV_SETUP_SCRIPT;
    // Each peer between PeersBegin and PeersEnd must name a package found among the
    // whitespace-separated words.
    for (const TPeer* peer = PeersBegin(); peer != PeersEnd(); ++peer)
        EXPECT_TRUE(packages.count(peer->package)) << peer->name << ": " << peer->package;
}

TEST(TestPeers, AMissingProgramOrModuleFailsNamingItsPackage) {
    ASSERT_TRUE(PeerPresent(EPeer::Python3));
    // The first entry has no module, so only the program path is checked; the second has a real
    // interpreter but a module that cannot be imported.
    const TPeer missing[] = {
        {"a program", "/nonexistent/grv-peer", nullptr, "grv-peer-package"},
        {"a module", "/usr/bin/python3", "grv_no_such_module", "python3-grv-peer"},
    };
    for (const TPeer& peer : missing) {
        const testing::AssertionResult result = PeerPresent(peer);
        EXPECT_FALSE(result) << peer.name;
        // The failure message must give both the path and "install the package" followed by the
        // package name.
        EXPECT_THAT(result.message(),
                    HasSubstr(std::string("install the package ") + peer.package));
        EXPECT_THAT(result.message(), HasSubstr(peer.path));
    }
    // sys ships with every Python, so this peer is present.
    EXPECT_TRUE(PeerPresent({"a module", "/usr/bin/python3", "sys", "python3"}));
}
