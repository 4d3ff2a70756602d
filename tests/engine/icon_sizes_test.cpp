#include "engine/icon_sizes.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessavo {
namespace {

struct LadderCase {
    const char* name;
    int w, h;
    std::vector<int> sides;
};

void PrintTo(const LadderCase& c, std::ostream* os) { *os << c.name; }

class IconSizeLadder : public ::testing::TestWithParam<LadderCase> {};

TEST_P(IconSizeLadder, GivesAscendingSquareSizes) {
    const LadderCase& c = GetParam();
    std::vector<QSize> expected;
    for (int side : c.sides) expected.emplace_back(side, side);
    EXPECT_EQ(_to_power2_multisizes(QImage(c.w, c.h, QImage::Format_ARGB32)), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IconSizeLadder,
    ::testing::Values(
        LadderCase{"Square300AllEight", 300, 300, {16, 24, 32, 48, 64, 96, 128, 256}},
        LadderCase{"Wide48x20UpTo48", 48, 20, {16, 24, 32, 48}},
        LadderCase{"Wide20x10Only16", 20, 10, {16}},
        LadderCase{"Tall10x300ByLongerSide", 10, 300, {16, 24, 32, 48, 64, 96, 128, 256}},
        LadderCase{"Exactly16", 16, 16, {16}},
        LadderCase{"Just255No256", 255, 255, {16, 24, 32, 48, 64, 96, 128}},
        LadderCase{"Huge4000StopsAt256", 4000, 3000, {16, 24, 32, 48, 64, 96, 128, 256}},
        LadderCase{"Small10x10OwnSize", 10, 10, {10}},
        LadderCase{"Small12x8ShorterSide", 12, 8, {8}}, LadderCase{"Small15x1", 15, 1, {1}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tessavo
