// The colour space of an AVIF or HEIF picture from its colr boxes, against Qt's own named
// spaces: the profile before the nclx values, sRGB's primaries taken as plain sRGB whatever
// the curve, and each transfer code to its Qt curve.

#include <gtest/gtest.h>

#include <QColorSpace>

#include "engine/declared_color_space.h"

namespace tessavo {
namespace {

using Curve = QColorSpace::TransferFunction;

// Display P3's primaries as a decoder reports them for code point 12.
NclxColour p3(int transfer) {
    return {.primaries = 12,
            .transfer = transfer,
            .white = {0.3127f, 0.3290f},
            .red = {0.680f, 0.320f},
            .green = {0.265f, 0.690f},
            .blue = {0.150f, 0.060f}};
}

NclxColour bt709(int primaries, int transfer) {
    return {.primaries = primaries,
            .transfer = transfer,
            .white = {0.3127f, 0.3290f},
            .red = {0.64f, 0.33f},
            .green = {0.30f, 0.60f},
            .blue = {0.15f, 0.06f}};
}

struct ColourCase {
    const char* name;
    bool icc;  // Display P3's profile alongside
    bool has_nclx;
    NclxColour nclx;
    QColorSpace expected;  // invalid: read as sRGB
};

void PrintTo(const ColourCase& c, std::ostream* os) {
    *os << c.name;
}

const ColourCase kCases[] = {
    {"nothing", false, false, {}, {}},
    {"profile_over_nclx", true, true, bt709(1, 8), QColorSpace(QColorSpace::DisplayP3)},
    {"profile_alone", true, false, {}, QColorSpace(QColorSpace::DisplayP3)},
    {"bt709_even_linear", false, true, bt709(1, 8), {}},
    {"unspecified", false, true, bt709(2, 13), {}},
    {"unknown", false, true, bt709(0, 13), {}},
    {"p3_srgb_curve", false, true, p3(13), QColorSpace(QColorSpace::DisplayP3)},
    {"p3_linear", false, true, p3(8), QColorSpace(QColorSpace::Primaries::DciP3D65, Curve::Linear)},
    {"p3_bt470m", false, true, p3(4),
     QColorSpace(QColorSpace::Primaries::DciP3D65, Curve::Gamma, 2.2f)},
    {"p3_bt470bg", false, true, p3(5),
     QColorSpace(QColorSpace::Primaries::DciP3D65, Curve::Gamma, 2.8f)},
    // PQ has no Qt counterpart: sRGB's curve keeps the picture recognisable.
    {"p3_pq", false, true, p3(16), QColorSpace(QColorSpace::DisplayP3)},
};

class DeclaredColorSpace : public ::testing::TestWithParam<ColourCase> {};

TEST_P(DeclaredColorSpace, MatchesQtsNamedSpace) {
    const ColourCase& c = GetParam();
    const QByteArray icc = c.icc ? QColorSpace(QColorSpace::DisplayP3).iccProfile() : QByteArray();
    const QColorSpace space = declared_color_space(icc, c.has_nclx ? &c.nclx : nullptr);
    EXPECT_EQ(space.isValid(), c.expected.isValid());
    if (c.expected.isValid()) {
        EXPECT_EQ(space, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Boxes, DeclaredColorSpace, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tessavo
