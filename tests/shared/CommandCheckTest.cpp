// The one check of a value that goes inside a dot-command, at its edges:
// every control byte and DEL, each separator, and the bytes beside them.
#include "shared/CommandCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Shown(unsigned char byte) {
    return "byte " + std::to_string(byte);
}

TEST(DotCommandValue, RefusesEveryControlByteDelAndTheSeparatorsWhereverTheyStand) {
    std::vector<unsigned char> refused;
    for (int byte = 0; byte < 32; ++byte)
        refused.push_back(static_cast<unsigned char>(byte));
    for (const unsigned char byte : std::vector<unsigned char>{127, ':', ';'})
        refused.push_back(byte);
    for (unsigned char byte : refused) {
        const std::string one(1, static_cast<char>(byte));
        for (const std::string& value : {one, "12" + one, one + "12", "1" + one + "2"})
            EXPECT_FALSE(DotCommandValueOk(value)) << Shown(byte) << " at " << value.find(one[0]);
    }
}

TEST(DotCommandValue, TakesTheBytesBesideThem) {
    // The blank after the control bytes, the digits and "<" around the
    // separators, "~" before DEL and 128 after it; the top byte and none.
    for (const unsigned char byte : std::vector<unsigned char>{' ', '!', '9', '<', '~', 128, 255}) {
        const std::string one(1, static_cast<char>(byte));
        EXPECT_TRUE(DotCommandValueOk("1" + one + "2")) << Shown(byte);
        EXPECT_TRUE(DotCommandValueOk(one)) << Shown(byte);
    }
    EXPECT_TRUE(DotCommandValueOk(""));
    EXPECT_TRUE(DotCommandValueOk("-12.5,3 inch"));
}

} // namespace
