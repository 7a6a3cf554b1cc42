/*
 * Checks how a port's name picks its transport and its device path. PortModeOf looks at the first
 * three letters, which match without case for lpt and lan, while only the lowercase "none" selects
 * no port. PortDevicePath maps LPT1 to LPT9 onto /dev/lp0 to /dev/lp8 and gives an empty path for
 * any other undeclared name. A path declared for a name comes before the default, must be
 * absolute, and can only be declared for names that are not lan names.
 */
#include "link/PortNames.h"

#include "SerialHost.h"

#include <gtest/gtest.h>

TEST(PortNames, TransportFollowsTheFirstThreeLetters) {
    struct TCase {
        const char* name;
        TPortMode mode;
    };
    const TCase cases[] = {
        {"LPT1", TPortMode::File},
        {"lpt1", TPortMode::File},
        {"Lpt1", TPortMode::File},
        {"lptanything", TPortMode::File},
        {"lan10.0.0.5", TPortMode::Lan},
        {"LAN10.0.0.5", TPortMode::Lan},
        {"Lan192.168.1.20", TPortMode::Lan},
        {"COM3", TPortMode::Serial},
        {"none", TPortMode::None},
        {"None", TPortMode::Serial},
        {"NONE", TPortMode::Serial},
        {"lp", TPortMode::Serial},
        {"", TPortMode::Serial},
        {"la", TPortMode::Serial},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(PortModeOf(c.name), c.mode) << c.name;
}

TEST(PortNames, NoNameBecomesAPathByItsOwnText) {
    TOwnRegistry registry;
    struct TCase {
        const char* name;
        const char* path;
    };
    // The number is shifted down by one, and only the single digits 1 to 9 map, so LPT0, LPT10 and
    // names with any other text after lpt give no path.
    const TCase cases[] = {
        {"LPT1", "/dev/lp0"}, {"lpt9", "/dev/lp8"}, {"LPT0", ""},
        {"LPT10", ""},        {"lptfile.txt", ""},  {"lpt/etc/passwd", ""},
        {"/dev/ttyS0", ""},   {"none", ""},         {"COM0", ""},
        {"COM", ""},          {"COM1/../x", ""},    {"lan10.0.0.5", ""},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(PortDevicePath(c.name), c.path) << c.name;
}

TEST(PortNames, DeclaredPathsComeFirstAndStayAbsolute) {
    TOwnRegistry registry;
    EXPECT_TRUE(DeclarePortPath("COM25", "/dev/pts/7"));
    EXPECT_TRUE(DeclarePortPath("LPT1", "/tmp/printer.out"));
    EXPECT_TRUE(DeclarePortPath("lptcut", "/tmp/cut.plt"));
    EXPECT_EQ(PortDevicePath("COM25"), "/dev/pts/7");
    EXPECT_EQ(PortDevicePath("com25"), "/dev/pts/7");
    EXPECT_EQ(PortDevicePath("LPT1"), "/tmp/printer.out");
    EXPECT_EQ(PortDevicePath("lpt1"), "/tmp/printer.out") << "names compare without case";
    EXPECT_EQ(PortDevicePath("lptcut"), "/tmp/cut.plt");
    EXPECT_EQ(PortDevicePath("LPT2"), "/dev/lp1");
    // Both refusals leave LPT2 on its default path.
    EXPECT_FALSE(DeclarePortPath("LPT2", "relative/path"));
    EXPECT_FALSE(DeclarePortPath("lan10.0.0.5", "/tmp/x"));
    EXPECT_EQ(PortDevicePath("LPT2"), "/dev/lp1");
}
