// Discovery: the interface-to-target table, the targets of the
// environment, the answer filter, and probes and answers inside a network
// namespace of the test's own.
#include "link/XOLMLan.h"
#include "link/KorvelSockets.h"
#include "link/LanSelect.h"

#include "NetNamespace.h"
#include "ScriptedPort.h"
#include "TempDir.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <deque>
#include <sstream>

namespace {

// An interface list as getifaddrs hands it out.
class TFakeInterfaces {
public:
    // One row of the fake list; a null text leaves the matching sockaddr pointer null, as with a
    // missing address.
    struct TSpec {
        const char* name;
        int family;
        const char* address;
        const char* netmask;
        const char* other; // broadcast, or the peer on a point-to-point link
        unsigned flags;
    };
    // Entries sit in a deque, whose emplace_back never moves existing elements, so ifa_name
    // pointing into each name and the sockaddr pointers into each entry stay valid as later rows
    // are added.
    explicit TFakeInterfaces(const std::vector<TSpec>& specs) {
        for (const TSpec& spec : specs) {
            TEntry& entry = entries.emplace_back();
            entry.name = spec.name;
            entry.entry.ifa_name = entry.name.data();
            entry.entry.ifa_flags = spec.flags;
            entry.entry.ifa_addr = Put(entry.address, spec.family, spec.address);
            entry.entry.ifa_netmask = Put(entry.netmask, spec.family, spec.netmask);
            entry.entry.ifa_broadaddr = Put(entry.other, spec.family, spec.other);
        }
        // Links are set once all entries exist; the last ifa_next stays null from the
        // value-initialised ifaddrs, and the i + 1 < size form keeps an empty list from
        // underflowing.
        for (size_t i = 0; i + 1 < entries.size(); ++i)
            entries[i].entry.ifa_next = &entries[i + 1].entry;
    }
    // Null for no entries, as for an empty interface list, else the head of the chain.
    const ifaddrs* List() const { return entries.empty() ? nullptr : &entries.front().entry; }

private:
    // Owns the name and address storage that the ifaddrs pointers point into.
    struct TEntry {
        ifaddrs entry{};
        std::string name;
        sockaddr_storage address{}, netmask{}, other{};
    };
    // Any family other than AF_INET6 is written as IPv4; a null text gives a null pointer without
    // touching the storage.
    static sockaddr* Put(sockaddr_storage& storage, int family, const char* text) {
        if (!text) return nullptr;
        if (family == AF_INET6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
            in6->sin6_family = AF_INET6;
            inet_pton(AF_INET6, text, &in6->sin6_addr);
        } else {
            auto* in = reinterpret_cast<sockaddr_in*>(&storage);
            in->sin_family = AF_INET;
            inet_pton(AF_INET, text, &in->sin_addr);
        }
        return reinterpret_cast<sockaddr*>(&storage);
    }
    std::deque<TEntry> entries;
};

// An interface that is up and can broadcast and multicast; rows below drop IFF_UP or use
// IFF_POINTOPOINT instead, to be left out of probing.
constexpr unsigned UpBroadcast = IFF_UP | IFF_BROADCAST | IFF_MULTICAST;

TEST(DiscoveryTargets, FollowTheInterfaceTable) {
    TFakeInterfaces list({
        {"lo", AF_INET, "127.0.0.1", "255.0.0.0", nullptr, IFF_UP | IFF_LOOPBACK},
        {"eth0", AF_INET, "192.168.10.37", "255.255.255.0", "192.168.10.255", UpBroadcast},
        {"eth0", AF_INET6, "fe80::1", "ffff:ffff:ffff:ffff::", nullptr, UpBroadcast},
        {"eth1", AF_INET, "10.20.30.40", "255.255.0.0", "10.20.255.255", IFF_BROADCAST},
        {"host", AF_INET, "172.16.5.9", "255.255.255.255", "172.16.5.9", UpBroadcast},
        {"ppp0", AF_INET, "100.64.0.2", "255.255.255.255", "100.64.0.1", IFF_UP | IFF_POINTOPOINT},
        {"none", AF_INET, nullptr, nullptr, nullptr, UpBroadcast},
        {"wide", AF_INET, "172.20.1.2", "255.255.252.0", "172.20.3.255", UpBroadcast},
    });
    const auto interfaces = NetInterfacesFrom(list.List());
    ASSERT_EQ(6u, interfaces.size()); // the IPv6 entry and the one without address left out

    struct TRow {
        const char* name;
        const char* subnet;
        const char* reported;
        bool probed;
    } rows[] = {
        {"lo", "127.255.255.255", "0.0.0.0", false},
        {"eth0", "192.168.10.255", "192.168.10.255", true},
        {"eth1", "10.20.255.255", "10.20.255.255", false}, // down
        {"host", "172.16.5.9", "172.16.5.9", true},        // a /32 broadcasts to itself
        {"ppp0", "100.64.0.2", "0.0.0.0", false},          // the peer is no broadcast
        {"wide", "172.20.3.255", "172.20.3.255", true},
    };
    // In this table the probed rows are eth0, host and wide, and the expected list is their subnet
    // broadcasts in table order; the loopback lo, the down eth1 and the point-to-point ppp0 are
    // left out.
    const auto targets = DiscoveryTargetsOf(interfaces);
    std::vector<std::string> expected;
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(rows[i].name, interfaces[i].Name);
        EXPECT_EQ(rows[i].subnet, interfaces[i].SubnetBroadcastText);
        EXPECT_EQ(rows[i].reported, interfaces[i].ReportedBroadcastText);
        if (rows[i].probed) expected.push_back(rows[i].subnet);
    }
    EXPECT_EQ(expected, targets);
    // Indices follow the list without the two dropped entries: 5 is wide and 4 is ppp0.
    EXPECT_TRUE(interfaces[5].Multicast);
    EXPECT_TRUE(interfaces[4].PointToPoint);
}

TEST(DiscoveryTargets, OnlyTheFirstTenInterfacesCount) {
    std::vector<TFakeInterfaces::TSpec> specs;
    std::vector<std::string> addresses, masks;
    for (int i = 1; i <= 12; ++i)
        addresses.push_back("192.0." + std::to_string(i) + ".1");
    // The addresses vector is filled completely first, so the c_str pointers kept in specs are not
    // invalidated by a later reallocation; the TFakeInterfaces constructor parses them.
    for (const std::string& address : addresses)
        specs.push_back({"eth", AF_INET, address.c_str(), "255.255.255.0", nullptr, UpBroadcast});
    TFakeInterfaces list(specs);
    const auto targets = DiscoveryTargetsOf(NetInterfacesFrom(list.List()));
    ASSERT_EQ(10u, targets.size());
    EXPECT_EQ("192.0.1.255", targets.front());
    EXPECT_EQ("192.0.10.255", targets.back());
}

TEST(DiscoveryTargets, TheVariableReplacesTheInterfaces) {
    struct TRow {
        const char* text;
        std::vector<std::string> targets;
    } rows[] = {
        {"none", {}},
        {" none ", {}},
        {"", {}},
        {"127.0.0.2", {"127.0.0.2"}},
        {" 127.0.0.2 , 127.0.0.3,", {"127.0.0.2", "127.0.0.3"}},
        // Never a name look-up, and no short forms.
        {"cutter.example,127.0.0.4,1.2.3,0x7f000001", {"127.0.0.4"}},
    };
    // Spaces around entries are ignored, empty parts after commas are skipped, and an entry that
    // is not four dotted decimal numbers is dropped without losing the valid entries beside it.
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(row.targets, DiscoveryTargetsFromText(row.text));
    }
    {
        // The inner block ends this TScopedEnv before the next one sets the variable again.
        TScopedEnv set("GRV_DISCOVERY_TARGETS", "127.0.0.9");
        EXPECT_EQ(std::vector<std::string>{"127.0.0.9"}, DiscoveryTargets());
    }
    TScopedEnv set("GRV_DISCOVERY_TARGETS", "none");
    // A TXOLMLan made while the variable reads none has no targets to probe.
    TXOLMLan off;
    EXPECT_TRUE(off.targets.empty());
    const auto start = std::chrono::steady_clock::now();
    off.discover(); // nothing to probe: at once, no socket
    // Under 100 ms shows discover returned without waiting for answers.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_TRUE(off.equipment().empty());
}

TEST(DiscoveryAnswers, AreFilteredAndListedOncePerAddress) {
    struct TRow {
        std::string datagram;
        const char* address;
        int port;
        bool added;
    } rows[] = {
        {"XOLM cutter A", "192.0.2.7", 32001, true},
        {"XOLM cutter A again", "192.0.2.7", 32001, false}, // known address
        {"XOL", "192.0.2.8", 32001, false},                 // too short
        {"xolm cutter", "192.0.2.8", 32001, false},         // case counts
        {"XOLM from elsewhere", "192.0.2.8", 32000, false}, // wrong port
        {"XOLM", "192.0.2.8", 32001, true},                 // four bytes are enough
        {std::string("XOLM\0\x1b[2J", 9), "192.0.2.9", 32001, true},
    };
    // AcceptXOLMAnswer returns whether it added the answer: in this table it needs source port
    // 32001, at least four bytes starting with XOLM in that case, and an address not yet listed,
    // and the first announcement from an address is the one kept. The last datagram is built with
    // an explicit length of 9 so its NUL byte stays in the string.
    TXOLMEquipmentList found;
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.datagram);
        EXPECT_EQ(row.added, AcceptXOLMAnswer(found, row.datagram, row.address, row.port));
    }
    ASSERT_EQ(3u, found.size());
    EXPECT_EQ("192.0.2.7", found[0]->Address);
    EXPECT_EQ("XOLM cutter A", found[0]->Announcement);
    EXPECT_EQ("XOLM", found[1]->Announcement);
    // Stored raw, shown printable.
    EXPECT_EQ(9u, found[2]->Announcement.size());
    // Each unprintable byte is shown as a space, #, its decimal value and a space, so XOLM, NUL,
    // 27, [2J becomes XOLM #0  #27 [2J.
    EXPECT_EQ("XOLM #0  #27 [2J", found[2]->ShownAnnouncement());
    // LanEntryText is the address, three spaces, then the shown announcement.
    EXPECT_EQ("192.0.2.9   XOLM #0  #27 [2J", LanEntryText(*found[2]));
}

TEST(DiscoveryAnswers, ALongAnnouncementIsShownCut) {
    TXOLMEquipment equipment;
    equipment.Address = "192.0.2.1";
    for (int i = 0; i < 100; ++i)
        equipment.Announcement += "XOLM-" + std::to_string(i) + ";";
    // A hundred XOLM-i; pieces far exceed XOLMShownLength, so the shown text is exactly the first
    // XOLMShownLength bytes.
    EXPECT_EQ(XOLMShownLength, equipment.ShownAnnouncement().size());
    EXPECT_EQ(equipment.Announcement.substr(0, XOLMShownLength), equipment.ShownAnnouncement());
}

// ---- probes and answers in a namespace of the test's own

// A cutter's answering socket on 127.0.0.1:port of the namespace.
int Responder(int port) {
    // Non-blocking, so Answer can drain the socket and return once nothing more is waiting; -1
    // when the bind fails, as when another socket already holds the port.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Answers every probe waiting at fd; the count of probes.
int Answer(int fd, const std::string& announcement) {
    // Loops until recvfrom fails, which on this non-blocking socket happens once the queue is
    // empty; every datagram gets the announcement back, but only an exact probe is counted, and a
    // datagram over 64 bytes is cut to 64 before the compare.
    int probes = 0;
    char buffer[64];
    sockaddr_in from{};
    socklen_t size = sizeof from;
    ssize_t n;
    while ((n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                         &size)) >= 0) {
        if (std::string(buffer, size_t(n)) == XOLMProbe) ++probes;
        sendto(fd, announcement.data(), announcement.size(), 0, reinterpret_cast<sockaddr*>(&from),
               size);
        // recvfrom overwrites size with the sender's address length, so it is reset before each
        // call.
        size = sizeof from;
    }
    return probes;
}

// One LanEntryText line per listed equipment, in list order, so whole lists compare as one string.
std::string Listed(const TXOLMEquipmentList& list) {
    std::string text;
    for (const auto& equipment : list)
        text += LanEntryText(*equipment) + "\n";
    return text;
}

TEST(DiscoveryInNamespace, ACutterAnsweringFourProbesIsListedOnce) {
    TNamespaceRun run = RunInNetNamespace([] {
        // Runs only when lo is the sole visible interface, so the probes cannot leave the
        // namespace.
        if (VisibleInterfaces() != std::set<std::string>{"lo"}) return std::string("refused");
        int cutter = Responder(XOLMRemotePort);
        int probes = 0;
        // Each event pump from 1 to 4999 answers whatever probes have arrived by then.
        TScopedMainLink main;
        // The answers come in while the discovery processes events.
        for (int pump = 1; pump < 5000; ++pump)
            main.link.at_pump[pump] = [&] { probes += Answer(cutter, "XOLM sim 1"); };
        TScopedEnv targets("GRV_DISCOVERY_TARGETS", "127.0.0.1");
        // The first refresh makes the discovery object, which runs a
        // discovery of its own: two back to back.
        LanSelectForm().RefreshButtonClick();
        std::ostringstream out;
        out << probes << " " << LanSelectForm().ItemIndex << "\n";
        for (const auto& [text, equipment] : LanSelectForm().Entries())
            out << text << "|" << equipment->Address << "\n";
        return out.str();
    });
    ASSERT_TRUE(run.ran) << run.failure;
    // 8 probes are four from each of the two discoveries; one list entry despite the repeated
    // answers, and ItemIndex 0 selects it.
    EXPECT_EQ("8 0\n127.0.0.1   XOLM sim 1|127.0.0.1\n", run.output);
}

TEST(DiscoveryInNamespace, ASecondDiscoveryInsideTheWaitLeavesTheListAlone) {
    TNamespaceRun run = RunInNetNamespace([] {
        int cutter = Responder(XOLMRemotePort);
        TScopedMainLink main;
        TXOLMLan lan({"127.0.0.1"});
        int pumps = 0;
        auto answer = [&] {
            Answer(cutter, "XOLM first");
            ++pumps;
        };
        for (int pump = 1; pump < 5000; ++pump)
            main.link.at_pump[pump] = answer;
        lan.discover();
        // before keeps its own copy of the first list, so held still points at a listed entry when
        // it is read at the end.
        const TXOLMEquipmentList before = lan.equipment();
        TXOLMEquipment* held = before.empty() ? nullptr : before.front().get();
        // Inside the next discovery's wait another one is asked for.
        bool nestedReturnedAtOnce = false;
        // Clearing the schedule and the counter makes the pump numbers below count from the start
        // of the next discovery.
        main.link.at_pump.clear();
        main.link.pumps = 0;
        for (int pump = 1; pump < 5000; ++pump)
            main.link.at_pump[pump] = [&] { Answer(cutter, "XOLM second"); };
        // Pump 5 replaces that round's answer with a nested discover, which is expected to return
        // within 100 ms and to leave the list as the single entry held from the first run.
        main.link.at_pump[5] = [&] {
            const auto start = std::chrono::steady_clock::now();
            lan.discover();
            nestedReturnedAtOnce =
                std::chrono::steady_clock::now() - start < std::chrono::milliseconds(100);
            // The running discovery has not replaced the list yet.
            const auto during = lan.equipment();
            if (during.size() != 1 || during.front().get() != held) nestedReturnedAtOnce = false;
        };
        lan.discover();
        std::ostringstream out;
        out << nestedReturnedAtOnce << " " << (held ? held->Announcement : "") << "\n"
            << Listed(lan.equipment());
        return out.str();
    });
    ASSERT_TRUE(run.ran) << run.failure;
    // The nested call came back at once, the held entry still reads XOLM first, and the running
    // discovery's result replaced the list with the second announcement.
    EXPECT_EQ("1 XOLM first\n127.0.0.1   XOLM second\n", run.output);
}

TEST(DiscoveryInNamespace, APortTakenByAnotherInstanceFindsNothing) {
    TNamespaceRun run = RunInNetNamespace([] {
        int cutter = Responder(XOLMRemotePort);
        int other = Responder(XOLMLocalPort); // the first instance holds 32000
        // Either bind failing makes the run report this text instead of testing.
        if (cutter < 0 || other < 0) return std::string("no sockets");
        TScopedMainLink main;
        for (int pump = 1; pump < 5000; ++pump)
            main.link.at_pump[pump] = [&] { Answer(cutter, "XOLM sim"); };
        TXOLMLan lan({"127.0.0.1"});
        // While the local port is taken the discovery lists nothing, giving the empty brackets in
        // the expected output.
        lan.discover();
        std::string first = Listed(lan.equipment());
        close(other); // once it is free the next discovery works
        lan.discover();
        return "[" + first + "]" + Listed(lan.equipment());
    });
    ASSERT_TRUE(run.ran) << run.failure;
    EXPECT_EQ("[]127.0.0.1   XOLM sim\n", run.output);
}

} // namespace

// Two simulated cutters, each in a namespace of its own behind a veth pair
// on a subnet of its own, answer the broadcasts of the real interface scan.
TEST(DiscoveryInNamespace, TwoCuttersOnTwoSubnetsAreFoundOnceEach) {
    // Holds the fifos and simulator logs of the script below.
    TTempDir dir;
    // GRV_BIN_DIR has to name the directory with the cutter-sim binary.
    const char* bin = std::getenv("GRV_BIN_DIR");
    ASSERT_NE(nullptr, bin);
    const std::string sim = std::string(bin) + "/cutter-sim";
    TNamespaceRun run = RunInNetNamespace(
        [&] {
            // Test addresses of the documentation ranges; nothing here
            // leaves the namespaces.
            const std::string script = "set -e\n"
                                       "dir='" +
                                       dir.Path() + "'; sim='" + sim + "'\n" + R"(
i=0
for net in 192.0.2 198.51.100; do
  i=$((i+1))
  mkfifo "$dir/ready$i"
  unshare -n sh -c "echo > '$dir/ready$i'
    while ! ip link show vb$i >/dev/null 2>&1; do sleep 0.02; done
    ip link set lo up; ip addr add $net.2/24 dev vb$i; ip link set vb$i up
    exec '$sim' --discovery any --announce 'XOLM sim $i' --log '$dir/sim$i.log'" \
    </dev/null >/dev/null 2>&1 &
  pid=$!
  read ready < "$dir/ready$i"
  ip link add va$i type veth peer name vb$i
  ip link set vb$i netns $pid
  ip addr add $net.1/24 dev va$i
  ip link set va$i up
  n=0
  until grep -qi ':7D01 ' /proc/$pid/net/udp; do
    n=$((n+1)); [ $n -lt 250 ] || exit 1; sleep 0.02
  done
  echo $pid
done
)";
            // For each of two /24 subnets the script starts a shell in a new network namespace,
            // waits on a fifo until it runs, moves the vb end of a new veth pair into it by pid,
            // and gives the two ends the .2 and .1 addresses; that shell execs the simulator once
            // its link appears. The script then polls the namespace's UDP table for up to 250
            // rounds of 0.02 s and echoes the pid into pids; set -e stops it at the first failing
            // command.
            std::string pids;
            const bool made = RunShell(script, pids);
            // Sends SIGTERM to every pid the script echoed; called on each way out after the
            // script ran, a failed setup included.
            auto stop = [&] {
                std::istringstream in(pids);
                for (pid_t pid; in >> pid;)
                    kill(pid, SIGTERM);
            };
            if (!made) {
                stop();
                return std::string("setup failed");
            }
            // Broadcast only where every interface is the test's own.
            std::string refused;
            // Any interface besides lo and the two veth ends, or any non-loopback address besides
            // the two .1 addresses, refuses the run before a broadcast is sent.
            if (VisibleInterfaces() != std::set<std::string>{"lo", "va1", "va2"})
                refused = "refused: foreign interfaces";
            GetInterfaceInfo();
            for (const TNetInterface& item : NetInterfaces)
                if (!item.Loopback && item.AddressText != "192.0.2.1" &&
                    item.AddressText != "198.51.100.1")
                    refused = "refused: foreign address " + item.AddressText;
            if (!refused.empty()) {
                stop();
                return refused;
            }
            // Unset so the targets come from the interface scan and not from the variable.
            unsetenv("GRV_DISCOVERY_TARGETS");
            TXOLMLan lan;
            std::ostringstream out;
            for (const std::string& target : lan.targets)
                out << target << ",";
            out << "\n";
            lan.discover();
            std::vector<std::string> found;
            for (const auto& equipment : lan.equipment())
                found.push_back(LanEntryText(*equipment));
            // Sorted because the two answers can arrive in either order.
            std::sort(found.begin(), found.end());
            for (const std::string& entry : found)
                out << entry << "\n";
            stop();
            return out.str();
        },
        60);
    ASSERT_TRUE(run.ran) << run.failure;
    EXPECT_EQ("192.0.2.255,198.51.100.255,\n"
              "192.0.2.2   XOLM sim 1\n"
              "198.51.100.2   XOLM sim 2\n",
              run.output);
}
