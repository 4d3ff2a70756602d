// libtiff, libwebp and libwebpmux are opened on the first TIFF or WebP written rather than
// linked, as the decoders' libraries are (codec_libraries.cpp). Linked, they and the two
// libtiff alone brings (Lerc, JBIG) cost every start of the converter and the window some
// 1.3 ms of processor time and 40 page faults, in a process most batches never ask for
// either format; the decode zygote, forked from those programs, carried them too. The
// writers run in the program itself, outside the sandbox, so these open as any library does.
// The programs export their symbols, so where Qt's TIFF or WebP plugin is loaded (a helper
// reading such a file) its calls of these names come here too and go on to the same library.
//
// libwebp's WebPConfigInit, WebPPictureInit and WebPMuxCreate are inline in its headers and
// call the versioned *Internal functions, and WebPDataClear calls WebPFree: those are the
// names stood in for. TIFFSetField is variadic, so it hands its arguments on to TIFFVSetField.

#include <cstdarg>

#include <dlfcn.h>

#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <QString>

#include "engine/errors.h"
#include "engine/library_stand_ins.h"

namespace tessavo {
namespace {

// clang-format off
#define TESSAVO_TIFF_FUNCTIONS(X) X(TIFFClientOpenExt) X(TIFFClose) X(TIFFOpenOptionsAlloc) X(TIFFOpenOptionsFree) X(TIFFOpenOptionsSetErrorHandlerExtR) X(TIFFOpenOptionsSetWarningHandlerExtR) X(TIFFVSetField) X(TIFFWriteDirectory) X(TIFFWriteRawStrip)
#define TESSAVO_WEBP_FUNCTIONS(X) X(WebPConfigInitInternal) X(WebPEncode) X(WebPFree) X(WebPPictureFree) X(WebPPictureImportBGRA) X(WebPPictureImportBGRX) X(WebPPictureInitInternal)
#define TESSAVO_WEBPMUX_FUNCTIONS(X) X(WebPMuxAssemble) X(WebPMuxCreateInternal) X(WebPMuxDelete) X(WebPMuxSetChunk)
// clang-format on

TESSAVO_LIBRARY(tiff, TESSAVO_LIBTIFF_SONAME, TESSAVO_TIFF_FUNCTIONS)
TESSAVO_LIBRARY(webp, TESSAVO_LIBWEBP_SONAME, TESSAVO_WEBP_FUNCTIONS)
TESSAVO_LIBRARY(webpmux, TESSAVO_LIBWEBPMUX_SONAME, TESSAVO_WEBPMUX_FUNCTIONS)

}  // namespace
}  // namespace tessavo

using tessavo::tiff;
using tessavo::webp;
using tessavo::webpmux;

extern "C" {

TIFF* TIFFClientOpenExt(const char* name, const char* mode, thandle_t clientdata,
                        TIFFReadWriteProc readproc, TIFFReadWriteProc writeproc,
                        TIFFSeekProc seekproc, TIFFCloseProc closeproc, TIFFSizeProc sizeproc,
                        TIFFMapFileProc mapproc, TIFFUnmapFileProc unmapproc,
                        TIFFOpenOptions* opts) {
    return tiff().TIFFClientOpenExt(name, mode, clientdata, readproc, writeproc, seekproc,
                                    closeproc, sizeproc, mapproc, unmapproc, opts);
}
void TIFFClose(TIFF* tif) {
    tiff().TIFFClose(tif);
}
TIFFOpenOptions* TIFFOpenOptionsAlloc(void) {
    return tiff().TIFFOpenOptionsAlloc();
}
void TIFFOpenOptionsFree(TIFFOpenOptions* opts) {
    tiff().TIFFOpenOptionsFree(opts);
}
void TIFFOpenOptionsSetErrorHandlerExtR(TIFFOpenOptions* opts, TIFFErrorHandlerExtR handler,
                                        void* errorhandler_user_data) {
    tiff().TIFFOpenOptionsSetErrorHandlerExtR(opts, handler, errorhandler_user_data);
}
void TIFFOpenOptionsSetWarningHandlerExtR(TIFFOpenOptions* opts, TIFFErrorHandlerExtR handler,
                                          void* warnhandler_user_data) {
    tiff().TIFFOpenOptionsSetWarningHandlerExtR(opts, handler, warnhandler_user_data);
}
int TIFFSetField(TIFF* tif, uint32_t tag, ...) {
    const auto& library = tiff();  // before va_start: it throws when libtiff is missing
    va_list arguments;
    va_start(arguments, tag);
    const int result = library.TIFFVSetField(tif, tag, arguments);
    va_end(arguments);
    return result;
}
int TIFFWriteDirectory(TIFF* tif) {
    return tiff().TIFFWriteDirectory(tif);
}
tmsize_t TIFFWriteRawStrip(TIFF* tif, uint32_t strip, void* data, tmsize_t cc) {
    return tiff().TIFFWriteRawStrip(tif, strip, data, cc);
}
int WebPConfigInitInternal(WebPConfig* config, WebPPreset preset, float quality, int version) {
    return webp().WebPConfigInitInternal(config, preset, quality, version);
}
int WebPEncode(const WebPConfig* config, WebPPicture* picture) {
    return webp().WebPEncode(config, picture);
}
void WebPFree(void* ptr) {
    webp().WebPFree(ptr);
}
void WebPPictureFree(WebPPicture* picture) {
    webp().WebPPictureFree(picture);
}
int WebPPictureImportBGRA(WebPPicture* picture, const uint8_t* bgra, int bgra_stride) {
    return webp().WebPPictureImportBGRA(picture, bgra, bgra_stride);
}
int WebPPictureImportBGRX(WebPPicture* picture, const uint8_t* bgrx, int bgrx_stride) {
    return webp().WebPPictureImportBGRX(picture, bgrx, bgrx_stride);
}
int WebPPictureInitInternal(WebPPicture* picture, int version) {
    return webp().WebPPictureInitInternal(picture, version);
}
WebPMuxError WebPMuxAssemble(WebPMux* mux, WebPData* assembled_data) {
    return webpmux().WebPMuxAssemble(mux, assembled_data);
}
WebPMux* WebPMuxCreateInternal(const WebPData* bitstream, int copy_data, int version) {
    return webpmux().WebPMuxCreateInternal(bitstream, copy_data, version);
}
void WebPMuxDelete(WebPMux* mux) {
    webpmux().WebPMuxDelete(mux);
}
WebPMuxError WebPMuxSetChunk(WebPMux* mux, const char fourcc[4], const WebPData* chunk_data,
                             int copy_data) {
    return webpmux().WebPMuxSetChunk(mux, fourcc, chunk_data, copy_data);
}
}  // extern "C"
