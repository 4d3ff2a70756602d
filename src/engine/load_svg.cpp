// SVG sources through librsvg: the Qt SVG module mis-renders masks, filters, clip paths on
// groups, rgba()/hsl() colours, patterns and markers.
//
// librsvg is opened on the first SVG rather than linked: it brings some twenty libraries
// (cairo, pango, gio...) whose loading and relocation added 17 ms to every start, a tenth
// of a whole batch of icons that contains no SVG at all.

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <QFileInfo>

#include "engine/errors.h"
#include "engine/image_limits.h"
#include "engine/load_image.h"
#include "engine/process_image.h"

namespace tessavo {
namespace {

// clang-format off
#define TESSAVO_RSVG_FUNCTIONS(X)                                                                     \
    X(g_object_unref) X(g_error_free) X(g_file_new_for_path) X(rsvg_handle_new_from_gfile_sync)        \
    X(rsvg_handle_set_dpi) X(rsvg_handle_get_intrinsic_size_in_pixels) X(rsvg_handle_get_intrinsic_dimensions) \
    X(rsvg_handle_render_document) X(cairo_image_surface_create_for_data) X(cairo_create) X(cairo_destroy) \
    X(cairo_surface_destroy) X(cairo_scale)
// clang-format on

// The functions used below, looked up in librsvg and the libraries it depends on.
struct Rsvg {
#define TESSAVO_POINTER(name) decltype(&::name) name = nullptr;
    TESSAVO_RSVG_FUNCTIONS(TESSAVO_POINTER)
#undef TESSAVO_POINTER
    QString missing;  // why SVG cannot be read, when it cannot
};

const Rsvg& rsvg() {
    static const Rsvg api = [] {
        Rsvg r;
        void* library = dlopen("librsvg-2.so.2", RTLD_NOW | RTLD_LOCAL);  // never closed
        if (!library) {
            r.missing = QString::fromLocal8Bit(dlerror());
            return r;
        }
#define TESSAVO_LOOKUP(name)                                             \
    r.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
    if (!r.name && r.missing.isEmpty()) r.missing = QStringLiteral("librsvg-2.so.2 lacks " #name);
        TESSAVO_RSVG_FUNCTIONS(TESSAVO_LOOKUP)
#undef TESSAVO_LOOKUP
        return r;
    }();
    return api;
}

}  // namespace

void preload_svg_renderer() {
    if (!rsvg().missing.isEmpty()) return;
    // Text needs the font configuration, which pango would otherwise read on a thread of
    // its own on each process's first text; read here, it is inherited ready.
    if (void* fonts = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_NOLOAD)) {
        using Init = int (*)();
        if (const auto init = reinterpret_cast<Init>(dlsym(fonts, "FcInit"))) init();
        dlclose(fonts);
    }
}

namespace {

// librsvg's text rendering shares state below it that is not safe across threads.
std::mutex& render_mutex() {
    static std::mutex m;
    return m;
}

struct HandleUnref {
    void operator()(RsvgHandle* handle) const { rsvg().g_object_unref(handle); }
};
using HandlePtr = std::unique_ptr<RsvgHandle, HandleUnref>;

QString take_message(GError* error) {
    const QString text =
        QString::fromUtf8(error && error->message ? error->message : "unknown error");
    if (error) rsvg().g_error_free(error);
    return text;
}

// The document's size at 96 dpi. A missing or percentage width/height falls back to the
// viewBox, keeping its aspect when one side is given in pixels.
QSizeF intrinsic_size(RsvgHandle* handle, const QString& path) {
    gdouble w = 0, h = 0;
    if (rsvg().rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h)) return {w, h};

    gboolean has_w = FALSE, has_h = FALSE, has_box = FALSE;
    RsvgLength lw{}, lh{};
    RsvgRectangle box{};
    rsvg().rsvg_handle_get_intrinsic_dimensions(handle, &has_w, &lw, &has_h, &lh, &has_box, &box);
    if (!has_box || box.width <= 0 || box.height <= 0) throw Error(path, Failure::SvgHasNoSize);
    if (has_w && lw.unit == RSVG_UNIT_PX) return {lw.length, lw.length * box.height / box.width};
    if (has_h && lh.unit == RSVG_UNIT_PX) return {lh.length * box.width / box.height, lh.length};
    return {box.width, box.height};
}

// The whole document, its own viewport of `document` pixels, mapped onto `pixels`.
QImage draw(RsvgHandle* handle, QSizeF document, QSize pixels, const QString& path) {
    // Refuse before the surface is allocated. The premultiplied surface is converted into a
    // second picture at the end.
    check_image_size(pixels, path, picture_bytes(pixels));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) throw Error(path, Failure::OutOfMemory);
    image.fill(Qt::transparent);
    cairo_surface_t* surface =
        rsvg().cairo_image_surface_create_for_data(image.bits(), CAIRO_FORMAT_ARGB32, image.width(),
                                                   image.height(), int(image.bytesPerLine()));
    cairo_t* cr = rsvg().cairo_create(surface);
    // A size that is the document's fitted at one scale, one side rounded up to cover the
    // drawing, is drawn at that scale, as rsvg-convert -a does: stretching the drawing
    // over the fraction of a pixel added would move every edge of a pixel-grid design.
    // Any other size is of another aspect, and the picture is stretched onto it, as a
    // resampled raster would be.
    double across = pixels.width() / document.width();
    double down = pixels.height() / document.height();
    const double uniform = std::min(across, down);
    const auto covers = [&](int side, double length) {
        const double extra = side - length * uniform;
        return extra >= -1e-9 && extra < 1;
    };
    if (covers(pixels.width(), document.width()) && covers(pixels.height(), document.height()))
        across = down = uniform;
    rsvg().cairo_scale(cr, across, down);
    const RsvgRectangle viewport{0, 0, document.width(), document.height()};
    GError* error = nullptr;
    const gboolean ok = rsvg().rsvg_handle_render_document(handle, cr, &viewport, &error);
    rsvg().cairo_destroy(cr);
    rsvg().cairo_surface_destroy(surface);
    if (!ok)
        throw Error(Reason::about(path, Failure::CannotRenderFormat, {QStringLiteral("SVG")})
                        .then(Failure::Detail, {take_message(error)}));
    return image.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

std::vector<QImage> render_svg(const QString& path,
                               const std::function<std::vector<QSize>(QSizeF)>& sizes_for) {
    if (!QFileInfo(path).isFile()) throw Error(path, Failure::NoSuchFile);
    if (!rsvg().missing.isEmpty())
        throw Error(Reason::about(path, Failure::CannotReadFormat, {QStringLiteral("SVG")})
                        .then(Failure::Detail, {rsvg().missing}));
    std::lock_guard lock(render_mutex());

    GFile* file = rsvg().g_file_new_for_path(QFile::encodeName(path).constData());
    GError* error = nullptr;
    // Default flags keep libxml2's limits against entity expansion and huge documents;
    // librsvg only resolves references to files inside the document's own folder.
    HandlePtr handle(
        rsvg().rsvg_handle_new_from_gfile_sync(file, RSVG_HANDLE_FLAGS_NONE, nullptr, &error));
    rsvg().g_object_unref(file);
    if (!handle)
        throw Error(Reason::about(path, Failure::CannotReadFormat, {QStringLiteral("SVG")})
                        .then(Failure::Detail, {take_message(error)}));
    rsvg().rsvg_handle_set_dpi(handle.get(), 96.0);

    const QSizeF size = intrinsic_size(handle.get(), path);
    if (!(size.width() > 0 && size.height() > 0) || !std::isfinite(size.width()) ||
        !std::isfinite(size.height()) || size.width() > 1e6 || size.height() > 1e6)
        throw Error(path, Failure::SvgUnusableSize,
                    {QString::number(size.width()), QString::number(size.height())});

    std::vector<QImage> pictures;
    for (const QSize& pixels : sizes_for(size))
        pictures.push_back(draw(handle.get(), size, pixels, path));
    return pictures;
}

QImage _load_svg(const QString& path) {
    return render_svg(path,
                      [](QSizeF size) {
                          return std::vector<QSize>{
                              {whole_pixels(size.width()), whole_pixels(size.height())}};
                      })
        .front();
}

}  // namespace tessavo
