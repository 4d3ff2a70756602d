#include "engine/declared_color_space.h"

namespace tessavo {
namespace {

// ISO/IEC 23091-2 code points.
constexpr int kUnknown = 0, kBt709 = 1, kUnspecified = 2;
constexpr int kBt470M = 4, kBt470Bg = 5, kLinear = 8;

// BT.709 primaries (or none named) are sRGB's own, whatever the curve. HDR curves (PQ, HLG)
// have no Qt counterpart and are read as sRGB's curve, which keeps the picture recognisable
// if flat.
QColorSpace nclx_color_space(const NclxColour& nclx) {
    if (nclx.primaries == kBt709 || nclx.primaries == kUnspecified || nclx.primaries == kUnknown)
        return {};
    QColorSpace::TransferFunction curve = QColorSpace::TransferFunction::SRgb;
    float gamma = 0;
    switch (nclx.transfer) {
        case kLinear:
            curve = QColorSpace::TransferFunction::Linear;
            break;
        case kBt470M:
            curve = QColorSpace::TransferFunction::Gamma, gamma = 2.2f;
            break;
        case kBt470Bg:
            curve = QColorSpace::TransferFunction::Gamma, gamma = 2.8f;
            break;
        default:
            break;
    }
    return QColorSpace(nclx.white, nclx.red, nclx.green, nclx.blue, curve, gamma);
}

}  // namespace

QColorSpace declared_color_space(const QByteArray& icc, const NclxColour* nclx) {
    if (!icc.isEmpty()) return QColorSpace::fromIccProfile(icc);
    return nclx ? nclx_color_space(*nclx) : QColorSpace();
}

}  // namespace tessavo
