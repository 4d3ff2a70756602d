// libavif, libheif and libjxl are opened on the first picture that needs them rather than
// linked. Loading them and the codecs they link (x265, aom, rav1e, dav1d, highway and more)
// cost every start of the converter and the window some 20 ms of processor time, and the
// decode zygote, forked from those programs, carried them into every helper; most batches
// read and write none of these formats. The functions below stand in for the libraries'
// own, so that the code calling them stays as the libraries document it. The decode helpers
// open them inside their sandbox, which lets them read the system's libraries.

#include <dlfcn.h>

#include <avif/avif.h>
#include <jxl/color_encoding.h>
#include <jxl/decode.h>
#include <jxl/encode.h>
#include <libheif/heif.h>

#include <QString>

#include "engine/errors.h"
#include "engine/library_stand_ins.h"

namespace tessavo {
namespace {

// clang-format off
#define TESSAVO_AVIF_FUNCTIONS(X) X(avifDecoderDestroy) X(avifRGBImageFreePixels) X(avifResultToString) X(avifColorPrimariesGetValues) X(avifCropRectConvertCleanApertureBox) X(avifDecoderCreate) X(avifDecoderSetIOMemory) X(avifDecoderParse) X(avifDecoderNextImage) X(avifRGBImageAllocatePixels) X(avifImageYUVToRGB) X(avifRGBImageSetDefaults) X(avifImageDestroy) X(avifEncoderDestroy) X(avifRWDataFree) X(avifImageCreate) X(avifImageRGBToYUV) X(avifEncoderCreate) X(avifEncoderSetCodecSpecificOption) X(avifEncoderWrite)
#define TESSAVO_HEIF_FUNCTIONS(X) X(heif_context_alloc) X(heif_context_free) X(heif_context_get_primary_image_handle) X(heif_context_read_from_memory_without_copy) X(heif_context_set_max_decoding_threads) X(heif_decode_image) X(heif_decoding_options_alloc) X(heif_decoding_options_free) X(heif_image_get_bits_per_pixel_range) X(heif_image_get_height) X(heif_image_get_plane_readonly) X(heif_image_get_width) X(heif_image_handle_get_height) X(heif_image_handle_get_list_of_metadata_block_IDs) X(heif_image_handle_get_metadata) X(heif_image_handle_get_metadata_content_type) X(heif_image_handle_get_metadata_size) X(heif_image_handle_get_nclx_color_profile) X(heif_image_handle_get_number_of_metadata_blocks) X(heif_image_handle_get_raw_color_profile) X(heif_image_handle_get_raw_color_profile_size) X(heif_image_handle_get_width) X(heif_image_handle_has_alpha_channel) X(heif_image_handle_release) X(heif_image_is_premultiplied_alpha) X(heif_image_release) X(heif_nclx_color_profile_free)
#define TESSAVO_JXL_FUNCTIONS(X) X(JxlColorEncodingSetToSRGB) X(JxlDecoderCloseInput) X(JxlDecoderCreate) X(JxlDecoderDestroy) X(JxlDecoderGetBasicInfo) X(JxlDecoderGetBoxType) X(JxlDecoderGetColorAsEncodedProfile) X(JxlDecoderGetColorAsICCProfile) X(JxlDecoderGetICCProfileSize) X(JxlDecoderImageOutBufferSize) X(JxlDecoderProcessInput) X(JxlDecoderReleaseBoxBuffer) X(JxlDecoderSetBoxBuffer) X(JxlDecoderSetDecompressBoxes) X(JxlDecoderSetImageOutBuffer) X(JxlDecoderSetInput) X(JxlDecoderSetPreferredColorProfile) X(JxlDecoderSetUnpremultiplyAlpha) X(JxlDecoderSubscribeEvents)
// clang-format on

TESSAVO_LIBRARY(avif, TESSAVO_LIBAVIF_SONAME, TESSAVO_AVIF_FUNCTIONS)
TESSAVO_LIBRARY(heif, TESSAVO_LIBHEIF_SONAME, TESSAVO_HEIF_FUNCTIONS)
TESSAVO_LIBRARY(jxl, TESSAVO_LIBJXL_SONAME, TESSAVO_JXL_FUNCTIONS)

}  // namespace
}  // namespace tessavo

using tessavo::avif;
using tessavo::heif;
using tessavo::jxl;

extern "C" {

void avifDecoderDestroy(avifDecoder* decoder) {
    avif().avifDecoderDestroy(decoder);
}
void avifRGBImageFreePixels(avifRGBImage* rgb) {
    avif().avifRGBImageFreePixels(rgb);
}
const char* avifResultToString(avifResult result) {
    return avif().avifResultToString(result);
}
// The 8 in the parameter is not enforced, as an array parameter is only a pointer: the caller must
// supply room for eight floats, the x and y of red, green, blue and white.
void avifColorPrimariesGetValues(avifColorPrimaries acp, float outPrimaries[8]) {
    avif().avifColorPrimariesGetValues(acp, outPrimaries);
}
// A false result means the aperture's fractions give no valid rectangle for this picture size and
// chroma format; cropRect is then not to be used, and diag holds the reason.
avifBool avifCropRectConvertCleanApertureBox(avifCropRect* cropRect,
                                             const avifCleanApertureBox* clap, uint32_t imageW,
                                             uint32_t imageH, avifPixelFormat yuvFormat,
                                             avifDiagnostics* diag) {
    return avif().avifCropRectConvertCleanApertureBox(cropRect, clap, imageW, imageH, yuvFormat,
                                                      diag);
}
avifDecoder* avifDecoderCreate(void) {
    return avif().avifDecoderCreate();
}
// The decoder keeps the pointer and reads from it later, so the bytes must outlive the parsing and
// decoding.
avifResult avifDecoderSetIOMemory(avifDecoder* decoder, const uint8_t* data, size_t size) {
    return avif().avifDecoderSetIOMemory(decoder, data, size);
}
// Reads the container only: size, depth and colour are known afterwards, the pixels not until
// avifDecoderNextImage. The input has to be set first.
avifResult avifDecoderParse(avifDecoder* decoder) {
    return avif().avifDecoderParse(decoder);
}
// The decoded planes belong to the decoder and last until its next picture or its destruction.
avifResult avifDecoderNextImage(avifDecoder* decoder) {
    return avif().avifDecoderNextImage(decoder);
}
// The buffer's size follows from the width, height, depth and format already in rgb, so those are
// settled first; changing them afterwards leaves the buffer the wrong size. avifRGBImageFreePixels
// releases it.
void avifRGBImageAllocatePixels(avifRGBImage* rgb) {
    avif().avifRGBImageAllocatePixels(rgb);
}
avifResult avifImageYUVToRGB(const avifImage* image, avifRGBImage* rgb) {
    return avif().avifImageYUVToRGB(image, rgb);
}
// Comes before any change to rgb's fields and before the pixels are allocated: it overwrites the
// fields and clears the pixel pointer, so a buffer already there would be leaked.
void avifRGBImageSetDefaults(avifRGBImage* rgb, const avifImage* image) {
    avif().avifRGBImageSetDefaults(rgb, image);
}
// For images made with avifImageCreate. A decoder's own image goes with avifDecoderDestroy, and
// destroying it here as well would free it twice.
void avifImageDestroy(avifImage* image) {
    avif().avifImageDestroy(image);
}
void avifEncoderDestroy(avifEncoder* encoder) {
    avif().avifEncoderDestroy(encoder);
}
// Frees the bytes that avifEncoderWrite put in the struct, not the struct itself, which may
// therefore live on the stack.
void avifRWDataFree(avifRWData* raw) {
    avif().avifRWDataFree(raw);
}
avifImage* avifImageCreate(uint32_t width, uint32_t height, uint32_t depth,
                           avifPixelFormat yuvFormat) {
    return avif().avifImageCreate(width, height, depth, yuvFormat);
}
// The image's range and matrix coefficients steer the conversion, so they are set before this
// call; set later, they would mislabel samples already computed.
avifResult avifImageRGBToYUV(avifImage* image, const avifRGBImage* rgb) {
    return avif().avifImageRGBToYUV(image, rgb);
}
avifEncoder* avifEncoderCreate(void) {
    return avif().avifEncoderCreate();
}
// Takes effect only for what is encoded afterwards, so options go in before avifEncoderWrite.
void avifEncoderSetCodecSpecificOption(avifEncoder* encoder, const char* key, const char* value) {
    avif().avifEncoderSetCodecSpecificOption(encoder, key, value);
}
avifResult avifEncoderWrite(avifEncoder* encoder, const avifImage* image, avifRWData* output) {
    return avif().avifEncoderWrite(encoder, image, output);
}
struct heif_context* heif_context_alloc(void) {
    return heif().heif_context_alloc();
}
void heif_context_free(struct heif_context* arg0) {
    heif().heif_context_free(arg0);
}
struct heif_error heif_context_get_primary_image_handle(struct heif_context* ctx,
                                                        struct heif_image_handle** arg1) {
    return heif().heif_context_get_primary_image_handle(ctx, arg1);
}
// As the name says, nothing is copied: mem must stay valid and unchanged for as long as the
// context is used.
struct heif_error heif_context_read_from_memory_without_copy(
    struct heif_context* arg0, const void* mem, size_t size,
    const struct heif_reading_options* arg3) {
    return heif().heif_context_read_from_memory_without_copy(arg0, mem, size, arg3);
}
void heif_context_set_max_decoding_threads(struct heif_context* ctx, int max_threads) {
    heif().heif_context_set_max_decoding_threads(ctx, max_threads);
}
struct heif_error heif_decode_image(const struct heif_image_handle* in_handle,
                                    struct heif_image** out_img, enum heif_colorspace colorspace,
                                    enum heif_chroma chroma,
                                    const struct heif_decoding_options* options) {
    return heif().heif_decode_image(in_handle, out_img, colorspace, chroma, options);
}
// Allocated by the library so that the struct has the size and defaults of the installed one; a
// struct built by the caller might not match.
struct heif_decoding_options* heif_decoding_options_alloc(void) {
    return heif().heif_decoding_options_alloc();
}
void heif_decoding_options_free(struct heif_decoding_options* arg0) {
    heif().heif_decoding_options_free(arg0);
}
// The bits that carry a value, not the bits stored: a 10-bit channel kept in two bytes gives 10,
// so its maximum is 1023.
int heif_image_get_bits_per_pixel_range(const struct heif_image* arg0, enum heif_channel channel) {
    return heif().heif_image_get_bits_per_pixel_range(arg0, channel);
}
// The size of one channel's plane, which can differ from the picture's: in 4:2:0, a luma plane
// 3000 rows high has chroma planes of 1500.
int heif_image_get_height(const struct heif_image* arg0, enum heif_channel channel) {
    return heif().heif_image_get_height(arg0, channel);
}
// Rows are out_stride bytes apart, which may exceed the pixels' own bytes: 100 RGB pixels take 300
// bytes, but with a stride of 304 row 2 starts at byte 608. The memory belongs to the image and
// goes with heif_image_release.
const uint8_t* heif_image_get_plane_readonly(const struct heif_image* arg0,
                                             enum heif_channel channel, int* out_stride) {
    return heif().heif_image_get_plane_readonly(arg0, channel, out_stride);
}
int heif_image_get_width(const struct heif_image* arg0, enum heif_channel channel) {
    return heif().heif_image_get_width(arg0, channel);
}
int heif_image_handle_get_height(const struct heif_image_handle* handle) {
    return heif().heif_image_handle_get_height(handle);
}
// Writes at most count IDs and returns how many it wrote;
// heif_image_handle_get_number_of_metadata_blocks with the same filter tells how much room to
// make.
int heif_image_handle_get_list_of_metadata_block_IDs(const struct heif_image_handle* handle,
                                                     const char* type_filter, heif_item_id* ids,
                                                     int count) {
    return heif().heif_image_handle_get_list_of_metadata_block_IDs(handle, type_filter, ids, count);
}
// Takes no buffer size, so out_data must hold at least what heif_image_handle_get_metadata_size
// gives for the same ID.
struct heif_error heif_image_handle_get_metadata(const struct heif_image_handle* handle,
                                                 heif_item_id metadata_id, void* out_data) {
    return heif().heif_image_handle_get_metadata(handle, metadata_id, out_data);
}
const char* heif_image_handle_get_metadata_content_type(const struct heif_image_handle* handle,
                                                        heif_item_id metadata_id) {
    return heif().heif_image_handle_get_metadata_content_type(handle, metadata_id);
}
size_t heif_image_handle_get_metadata_size(const struct heif_image_handle* handle,
                                           heif_item_id metadata_id) {
    return heif().heif_image_handle_get_metadata_size(handle, metadata_id);
}
// On success the library allocates the profile, and the caller returns it through
// heif_nclx_color_profile_free.
struct heif_error heif_image_handle_get_nclx_color_profile(
    const struct heif_image_handle* handle, struct heif_color_profile_nclx** out_data) {
    return heif().heif_image_handle_get_nclx_color_profile(handle, out_data);
}
int heif_image_handle_get_number_of_metadata_blocks(const struct heif_image_handle* handle,
                                                    const char* type_filter) {
    return heif().heif_image_handle_get_number_of_metadata_blocks(handle, type_filter);
}
// Like the metadata call, it is not told the buffer's size:
// heif_image_handle_get_raw_color_profile_size comes first, and 0 there means there is no profile
// to fetch.
struct heif_error heif_image_handle_get_raw_color_profile(const struct heif_image_handle* handle,
                                                          void* out_data) {
    return heif().heif_image_handle_get_raw_color_profile(handle, out_data);
}
size_t heif_image_handle_get_raw_color_profile_size(const struct heif_image_handle* handle) {
    return heif().heif_image_handle_get_raw_color_profile_size(handle);
}
int heif_image_handle_get_width(const struct heif_image_handle* handle) {
    return heif().heif_image_handle_get_width(handle);
}
int heif_image_handle_has_alpha_channel(const struct heif_image_handle* arg0) {
    return heif().heif_image_handle_has_alpha_channel(arg0);
}
void heif_image_handle_release(const struct heif_image_handle* arg0) {
    heif().heif_image_handle_release(arg0);
}
int heif_image_is_premultiplied_alpha(struct heif_image* image) {
    return heif().heif_image_is_premultiplied_alpha(image);
}
void heif_image_release(const struct heif_image* arg0) {
    heif().heif_image_release(arg0);
}
void heif_nclx_color_profile_free(struct heif_color_profile_nclx* nclx_profile) {
    heif().heif_nclx_color_profile_free(nclx_profile);
}
void JxlColorEncodingSetToSRGB(JxlColorEncoding* color_encoding, JXL_BOOL is_gray) {
    jxl().JxlColorEncodingSetToSRGB(color_encoding, is_gray);
}
// Says that no more input follows. Without it the decoder cannot tell a file that ends here from
// one whose next bytes are still to come.
void JxlDecoderCloseInput(JxlDecoder* dec) {
    jxl().JxlDecoderCloseInput(dec);
}
JxlDecoder* JxlDecoderCreate(const JxlMemoryManager* memory_manager) {
    return jxl().JxlDecoderCreate(memory_manager);
}
void JxlDecoderDestroy(JxlDecoder* dec) {
    jxl().JxlDecoderDestroy(dec);
}
JxlDecoderStatus JxlDecoderGetBasicInfo(const JxlDecoder* dec, JxlBasicInfo* info) {
    return jxl().JxlDecoderGetBasicInfo(dec, info);
}
// The type is four characters with no closing NUL, so it is compared by length. For Exif stored in
// a compressed box, decompressed true gives "Exif" and false gives "brob".
JxlDecoderStatus JxlDecoderGetBoxType(JxlDecoder* dec, JxlBoxType type, JXL_BOOL decompressed) {
    return jxl().JxlDecoderGetBoxType(dec, type, decompressed);
}
// Fails when the colours cannot be expressed as an encoding; the ICC profile is then the other way
// to learn them. unused_format is passed on because the header declares it.
JxlDecoderStatus JxlDecoderGetColorAsEncodedProfile(const JxlDecoder* dec,
                                                    const JxlPixelFormat* unused_format,
                                                    JxlColorProfileTarget target,
                                                    JxlColorEncoding* color_encoding) {
    return jxl().JxlDecoderGetColorAsEncodedProfile(dec, unused_format, target, color_encoding);
}
JxlDecoderStatus JxlDecoderGetColorAsICCProfile(const JxlDecoder* dec,
                                                const JxlPixelFormat* unused_format,
                                                JxlColorProfileTarget target, uint8_t* icc_profile,
                                                size_t size) {
    return jxl().JxlDecoderGetColorAsICCProfile(dec, unused_format, target, icc_profile, size);
}
JxlDecoderStatus JxlDecoderGetICCProfileSize(const JxlDecoder* dec,
                                             const JxlPixelFormat* unused_format,
                                             JxlColorProfileTarget target, size_t* size) {
    return jxl().JxlDecoderGetICCProfileSize(dec, unused_format, target, size);
}
// Ask with the same format later given to JxlDecoderSetImageOutBuffer: 100 by 50 pixels of four
// 8-bit channels without row alignment need 20000 bytes.
JxlDecoderStatus JxlDecoderImageOutBufferSize(const JxlDecoder* dec, const JxlPixelFormat* format,
                                              size_t* size) {
    return jxl().JxlDecoderImageOutBufferSize(dec, format, size);
}
// Returns at each subscribed event or when it needs something, such as an output buffer; the
// caller acts on the status and calls again until the decoder reports success or an error.
JxlDecoderStatus JxlDecoderProcessInput(JxlDecoder* dec) {
    return jxl().JxlDecoderProcessInput(dec);
}
// Returns the bytes left unwritten, not those written: with a 65536-byte buffer, a result of 65000
// means that 536 bytes hold data.
size_t JxlDecoderReleaseBoxBuffer(JxlDecoder* dec) {
    return jxl().JxlDecoderReleaseBoxBuffer(dec);
}
// One buffer at a time: to go on with a larger one, release the current one first and set the new
// one past the bytes already filled.
JxlDecoderStatus JxlDecoderSetBoxBuffer(JxlDecoder* dec, uint8_t* data, size_t size) {
    return jxl().JxlDecoderSetBoxBuffer(dec, data, size);
}
JxlDecoderStatus JxlDecoderSetDecompressBoxes(JxlDecoder* dec, JXL_BOOL decompress) {
    return jxl().JxlDecoderSetDecompressBoxes(dec, decompress);
}
JxlDecoderStatus JxlDecoderSetImageOutBuffer(JxlDecoder* dec, const JxlPixelFormat* format,
                                             void* buffer, size_t size) {
    return jxl().JxlDecoderSetImageOutBuffer(dec, format, buffer, size);
}
// The bytes are not copied and must stay valid while the decoder reads them. The list above has no
// function to release input, so the data has to be given in one piece.
JxlDecoderStatus JxlDecoderSetInput(JxlDecoder* dec, const uint8_t* data, size_t size) {
    return jxl().JxlDecoderSetInput(dec, data, size);
}
// Possible only once the colour encoding is known and before pixels are decoded.
JxlDecoderStatus JxlDecoderSetPreferredColorProfile(JxlDecoder* dec,
                                                    const JxlColorEncoding* color_encoding) {
    return jxl().JxlDecoderSetPreferredColorProfile(dec, color_encoding);
}
JxlDecoderStatus JxlDecoderSetUnpremultiplyAlpha(JxlDecoder* dec, JXL_BOOL unpremul_alpha) {
    return jxl().JxlDecoderSetUnpremultiplyAlpha(dec, unpremul_alpha);
}
// Events are combined as bits, and the choice is made before the first JxlDecoderProcessInput; an
// event left out is passed over without a stop.
JxlDecoderStatus JxlDecoderSubscribeEvents(JxlDecoder* dec, int events_wanted) {
    return jxl().JxlDecoderSubscribeEvents(dec, events_wanted);
}
}  // extern "C"
