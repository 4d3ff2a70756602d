/*
 * Checks which square sizes go into an icon made from an image. Without a choice the sizes follow
 * from the image's sides; a caller's own list is judged against the target format's range and
 * replaces that default. The last test encodes ICO, CUR and ICNS data and parses it back, so the
 * sizes are confirmed in the written bytes too.
 */
#include "engine/icon_sizes.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/errors.h"
#include "engine/writers/writers.h"
#include "support/fixtures.h"
#include "support/icon_bytes.h"

namespace tessavo {
namespace {

struct LadderCase {
    const char* name;
    int w, h;
    std::vector<int> sides;
};

// GoogleTest finds this overload through the namespace of LadderCase and prints the case name
// instead of a dump of the struct's bytes.
void PrintTo(const LadderCase& c, std::ostream* os) {
    *os << c.name;
}

class IconSizeLadder : public ::testing::TestWithParam<LadderCase> {};

TEST_P(IconSizeLadder, GivesAscendingSquareSizes) {
    const LadderCase& c = GetParam();
    std::vector<QSize> expected;
    for (int side : c.sides) expected.emplace_back(side, side);
    // QImage leaves its pixels uninitialised here, so the expected list can depend on nothing but
    // width and height.
    EXPECT_EQ(_to_power2_multisizes(QImage(c.w, c.h, QImage::Format_ARGB32)), expected);
}

// The longer side sets the upper limit: 48x20 reaches 48 although its height is 20, and 255 misses
// the 256 step by one pixel. When even the longer side is under 16, the result is a single entry
// of the shorter side, so 12x8 gives 8.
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

struct ChosenCase {
    const char* format;
    std::vector<int> sizes;
    bool usable;
};

TEST(ChosenIconSizes, EachFormatTakesItsOwnRange) {
    const std::vector<ChosenCase> cases = {
        {"ICO", {16, 24, 32, 48, 256}, true},
        {"cur", {1, 256}, true},
        {"ICO", {0}, false},
        {"CUR", {257}, false},
        {"ICO", {}, false},
        {"ICNS", {16, 32, 64, 128, 256, 512, 1024}, true},
        {"icns", {24}, false},
        {"ICNS", {2048}, false},
        {"PNG", {16}, false},
    };
    for (const ChosenCase& c : cases) {
        SCOPED_TRACE(c.format);
        // An empty problem text means the list is accepted, so emptiness is compared directly with
        // the expected verdict.
        EXPECT_EQ(icon_sizes_problem(QLatin1String(c.format), c.sizes).isEmpty(), c.usable)
            << ::testing::PrintToString(c.sizes);
    }
}

TEST(ChosenIconSizes, ReplaceTheDefaultAscendingWithoutRepeats) {
    // A chosen list is sorted and its repeated 16 dropped, while a size out of range, such as 300
    // below, throws rather than being left out.
    EXPECT_EQ(ico_entry_sides({300, 300}, {256, 16, 48, 16}), (std::vector<int>{16, 48, 256}));
    EXPECT_EQ(ico_entry_sides({20, 20}, {}), (std::vector<int>{16}));
    EXPECT_THROW(ico_entry_sides({20, 20}, {300}), Error);
    EXPECT_EQ(icns_entry_sides({20, 10}, {}), (std::vector<int>{16, 32}));
    EXPECT_EQ(icns_entry_sides({300, 300}, {}), (std::vector<int>{16, 32, 64, 128, 256}));
    // A chosen size may exceed the image: 1024 is kept for a 20x20 source.
    EXPECT_EQ(icns_entry_sides({20, 20}, {1024, 16}), (std::vector<int>{16, 1024}));
    EXPECT_THROW(icns_entry_sides({20, 20}, {48}), Error);
}

TEST(ChosenIconSizes, WritersHoldExactlyTheChosenEntries) {
    const QImage image = test::gradient_image(64, 40);
    std::vector<uint32_t> widths;
    for (const QByteArray& bytes : {encode_ico(image, IcoMode::Multi, {{256, 16, 48}, {}}),
                                    encode_cur(image, IcoMode::Multi, {{256, 16, 48}, {}})}) {
        const test::IconDir dir = test::parse_icon_dir(bytes);
        widths.clear();
        for (const test::IconDirEntry& e : dir.entries) widths.push_back(e.width_byte);
        EXPECT_EQ(widths, (std::vector<uint32_t>{16, 48, 0}));  // 0 stands for 256
    }
    std::vector<QByteArray> types;
    for (const test::IcnsBlock& block : test::parse_icns(encode_icns(image, {{512, 16, 64}, {}})))
        types.push_back(block.type);
    // Blocks do not map one to one to sizes: 16 yields the colour block is32 plus its mask s8mk,
    // 64 yields ic12, and 512 yields both ic14 and ic09.
    EXPECT_EQ(types, (std::vector<QByteArray>{"is32", "s8mk", "ic12", "ic14", "ic09"}));
}

}  // namespace
}  // namespace tessavo
