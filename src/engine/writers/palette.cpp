/*
 * Turns a picture into palette indices with at most one transparent index recorded. to_palette
 * sends Indexed8 input to from_indexed, which renumbers the existing table, and everything else to
 * quantize, which has libimagequant build a palette and dither the pixels to it. Both paths treat
 * alpha below 128 as transparent and the rest as opaque.
 */
#include "engine/writers/palette.h"

#include <memory>

#include <libimagequant.h>

#include "engine/errors.h"

namespace tessavo {
namespace {

// Builds a new colour table and a remap from old to new indices, then rewrites each pixel through
// it. Table alphas 255, 0, 255, 10 give remap 0, 1, 2, 1 with three colours, transparent being 1.
PaletteImage from_indexed(const QImage& indexed) {
    PaletteImage out;
    out.width = indexed.width();
    out.height = indexed.height();
    const QVector<QRgb> table = indexed.colorTable();
    // All colours below the alpha threshold become the one transparent colour.
    std::vector<uint8_t> remap(256, 0);
    for (int i = 0; i < int(table.size()) && i < 256; ++i) {
        if (qAlpha(table[i]) < 128) {
            if (out.transparent < 0) {
                out.transparent = int(out.colors.size());
                out.colors.push_back(qRgba(0, 0, 0, 0));
            }
            remap[size_t(i)] = uint8_t(out.transparent);
        } else {
            remap[size_t(i)] = uint8_t(out.colors.size());
            out.colors.push_back(qRgb(qRed(table[i]), qGreen(table[i]), qBlue(table[i])));
        }
    }
    // An empty table still needs one colour, because every pixel then falls back to index 0.
    if (out.colors.empty()) out.colors.push_back(qRgb(0, 0, 0));
    out.indices.resize(size_t(out.width) * size_t(out.height));
    for (int y = 0; y < out.height; ++y) {
        const uchar* line = indexed.constScanLine(y);
        for (int x = 0; x < out.width; ++x) {
            const uchar i = line[x];
            // An index past the end of the table has no colour of its own and becomes 0.
            out.indices[size_t(y) * size_t(out.width) + size_t(x)] =
                i < table.size() ? remap[i] : 0;
        }
    }
    return out;
}

// These deleters let unique_ptr release the library's handles on every exit, including the throws
// in quantize.
struct LiqAttrFree {
    void operator()(liq_attr* p) const { liq_attr_destroy(p); }
};
struct LiqImageFree {
    void operator()(liq_image* p) const { liq_image_destroy(p); }
};
struct LiqResultFree {
    void operator()(liq_result* p) const { liq_result_destroy(p); }
};

PaletteImage quantize(const QImage& image) {
    QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    if (rgba.isNull()) throw Error(Failure::OutOfMemoryPalette);
    // One transparent colour: threshold alpha so the quantiser sees only 0 and 255.
    for (int y = 0; y < rgba.height(); ++y) {
        uchar* p = rgba.scanLine(y);
        for (int x = 0; x < rgba.width(); ++x, p += 4) {
            if (p[3] < 128)
                p[0] = p[1] = p[2] = p[3] = 0;
            else
                p[3] = 255;
        }
    }
    std::unique_ptr<liq_attr, LiqAttrFree> attr(liq_attr_create());
    if (!attr) throw Error(Failure::QuantiserNotStarted);
    liq_set_max_colors(attr.get(), 256);
    // libimagequant keeps using this pointer array and the pixels behind it, so rows and rgba are
    // declared before the image handle and are destroyed after it.
    std::vector<const unsigned char*> rows(size_t(rgba.height()));
    for (int y = 0; y < rgba.height(); ++y) rows[size_t(y)] = rgba.constScanLine(y);
    std::unique_ptr<liq_image, LiqImageFree> liq_image(liq_image_create_rgba_rows(
        attr.get(), reinterpret_cast<void**>(const_cast<unsigned char**>(rows.data())),
        rgba.width(), rgba.height(), 0));
    if (!liq_image) throw Error(Failure::QuantiserRefused);
    liq_result* raw_result = nullptr;
    if (liq_image_quantize(liq_image.get(), attr.get(), &raw_result) != LIQ_OK)
        throw Error(Failure::QuantiserFailed);
    // Ownership is taken only after success, when raw_result has been set.
    std::unique_ptr<liq_result, LiqResultFree> result(raw_result);
    liq_set_dithering_level(result.get(), 1.0f);

    PaletteImage out;
    out.width = rgba.width();
    out.height = rgba.height();
    out.indices.resize(size_t(out.width) * size_t(out.height));
    if (liq_write_remapped_image(result.get(), liq_image.get(), out.indices.data(),
                                 out.indices.size()) != LIQ_OK)
        throw Error(Failure::QuantiserRemapFailed);
    // The palette is read after remapping because that step can still refine its colours. It
    // belongs to result, so the entries are copied out before result is destroyed.
    const liq_palette* palette = liq_get_palette(result.get());
    for (unsigned i = 0; i < palette->count; ++i) {
        const liq_color c = palette->entries[i];
        if (c.a < 128 && out.transparent < 0) out.transparent = int(i);
        out.colors.push_back(c.a < 128 ? qRgba(0, 0, 0, 0) : qRgb(c.r, c.g, c.b));
    }
    return out;
}

}  // namespace

PaletteImage to_palette(const QImage& image) {
    if (image.format() == QImage::Format_Indexed8) return from_indexed(image);
    return quantize(image);
}

}  // namespace tessavo
