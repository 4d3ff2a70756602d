#pragma once

#include <stdexcept>
#include <vector>

#include <QFileDevice>
#include <QString>
#include <QStringList>

class QDataStream;

namespace tessavo {

// Every kind of failure, with how many arguments it takes and its English text (%1.. are
// the arguments). The English texts are the command line's; the window has its own words
// for each kind (app/reasons_zh.cpp), so a kind added here must be given them there.
// Paths, sizes, format names and a library's own words are arguments, never part of a text.
#define TESSAVO_FAILURES(X)                                                                        \
    /* Building blocks: a file or thing the rest is about, a library's or the system's words */    \
    X(Text, 1, "%1") /* words given as they are, by code not yet given a kind */                   \
    X(Subject, 1, "%1")                                                                            \
    X(Detail, 1, "%1")                                                                             \
    X(SystemError, 2, "%2")     /* errno, strerror's text */                                       \
    X(ReaderError, 2, "%2")     /* QImageReader::ImageReaderError, its text */                     \
    X(WriterError, 2, "%2")     /* QImageWriter::ImageWriterError, its text */                     \
    X(FileError, 2, "%2")       /* QFileDevice::FileError, its text */                             \
    X(WithDetail, 1, "(%1)")    /* a library's words in brackets, after what it said */            \
    X(IconEntry, 1, "entry %1") /* an icon entry, by its iconset name */                           \
    X(IconEntryOfUnknownSize, 0, "an entry of unknown size")                                       \
    X(NextIconEntry, 1, "entry %1") /* after another entry's reason */                             \
    X(NextIconEntryOfUnknownSize, 0, "an entry of unknown size")                                   \
    X(OtherEntriesWritten, 2, "(the other entries, %1, were written to %2)")                       \
    X(TargetSize, 0, "target size")                                                                \
    /* Steps */                                                                                    \
    X(CannotOpen, 0, "cannot open")                                                                \
    X(CannotRead, 0, "cannot read")                                                                \
    X(CannotDecode, 0, "cannot decode")                                                            \
    X(CannotDecodeFormat, 1, "cannot decode %1")                                                   \
    X(CannotReadFormat, 1, "cannot read %1")                                                       \
    X(CannotRenderFormat, 1, "cannot render %1")                                                   \
    X(CannotWrite, 0, "cannot write")                                                              \
    X(CannotWriteFormat, 1, "cannot write %1")                                                     \
    X(CannotReadMetadata, 0, "cannot read its metadata")                                           \
    X(CannotFindPrimaryImage, 0, "cannot find the primary image")                                  \
    X(CannotReadOutputBack, 0, "cannot read the output back")                                      \
    X(EncoderFailed, 1, "%1 encoder failed")                                                       \
    X(EncoderFailedToConvertToYuv, 1, "%1 encoder failed to convert to YUV")                       \
    X(EncoderFailedToEncode, 1, "%1 encoder failed to encode")                                     \
    X(Encoder, 1, "%1 encoder")                                                                    \
    X(CannotOpenLibrary, 1, "cannot open %1")                                                      \
    X(CannotWriteMetadata, 1, "cannot write the metadata into the %1 output")                      \
    X(CannotStartDecoder, 0, "cannot start the decoder")                                           \
    X(CannotStartDecoderProgram, 1, "cannot start the decoder %1")                                 \
    /* Files and folders */                                                                        \
    X(NoSuchFile, 0, "no such file")                                                               \
    X(NotAFile, 0, "not a file")                                                                   \
    X(FolderInTheWay, 0, "cannot write, a folder has this name")                                   \
    X(CannotListFolder, 0, "cannot list the folder")                                               \
    X(CannotCreateOutputFolder, 1, "cannot create the output folder \"%1\"")                       \
    X(CannotCreateOutputFolderNamed, 1, "Cannot create the output folder \"%1\"")                  \
    X(SourceNamesNoFolder, 1,                                                                      \
      "Cannot create the output folder: the source \"%1\" names no folder; choose an output "      \
      "folder")                                                                                    \
    X(CannotWriteIntoOutputFolder, 1, "Cannot write into the output folder \"%1\"")                \
    X(OutputFolderOutside, 1, "its output folder would lie outside %1")                            \
    X(ReplacedBeforeRead, 1,                                                                       \
      "the output of %1 replaced it before it was read, and no trash was available to keep it")    \
    X(WouldReplaceSourceUseTrash, 1,                                                               \
      "its output would replace %1, another source of this job; use --trash or -o")                \
    X(WouldReplaceSourceNoTrash, 1,                                                                \
      "its output would replace %1, another source of this job, and no trash was available to "    \
      "keep it")                                                                                   \
    X(Interrupted, 0, "interrupted")                                                               \
    /* Settings and requests */                                                                    \
    X(SettingNotANumber, 2, "Setting %1: \"%2\" is not a number")                                  \
    X(UnknownOutputFormat, 1, "unknown output format \"%1\"")                                      \
    X(InvalidTargetSize, 2, "invalid target size %1x%2")                                           \
    X(NoImagesToCombine, 0, "no images to combine")                                                \
    X(NoSourceToCombine, 0, "no source to combine")                                                \
    X(OnlyIconsCombine, 1, "only ICO, ICNS and CUR icons can be combined, not %1")                 \
    X(IconSizesNotForFormat, 1, "icon sizes apply to ICO, CUR and ICNS only, not %1")              \
    X(NoIconSize, 0, "no icon size given")                                                         \
    X(NoSuchIcnsSize, 1,                                                                           \
      "ICNS holds no %1 px entry; its sizes are 16, 32, 64, 128, 256, 512 and 1024")               \
    X(IcoSizeOutOfRange, 1, "ICO and CUR entries are 1 to 256 px, not %1")                         \
    /* Memory */                                                                                   \
    X(OutOfMemory, 0, "out of memory")                                                             \
    X(OutOfMemoryConvertingToRgba, 0, "out of memory converting to RGBA")                          \
    X(OutOfMemoryConvertingToGrey, 0, "out of memory converting to grey")                          \
    X(OutOfMemoryFlattening, 0, "out of memory flattening the image")                              \
    X(OutOfMemoryResizing, 0, "out of memory while resizing")                                      \
    X(OutOfMemoryPalette, 0, "out of memory building a palette")                                   \
    X(OutOfMemoryOpening, 1, "out of memory opening %1")                                           \
    X(OutOfMemoryDecoding, 1, "out of memory decoding %1")                                         \
    X(OutOfMemoryHandingOver, 0, "out of memory handing the pixels over")                          \
    X(OutOfMemoryMapping, 0, "out of memory mapping the decoded pixels")                           \
    X(NeededMoreThan, 1, "needed more than %1 MiB")                                                \
    X(DecodersPassedBudget, 1, "the decoders passed the budget of %1 MiB")                         \
    X(NeedsMoreThanBudget, 2, "it needs %1 MiB of memory, more than the budget of %2 MiB")         \
    /* Pictures */                                                                                 \
    X(ImageHasNoPixels, 2, "the image has no pixels (%1x%2)")                                      \
    X(ImageTooLarge, 3, "the image is too large (%1x%2, more than %3 MiB decoded)")                \
    X(ImageEmpty, 0, "the image is empty")                                                         \
    X(CannotResizeTo, 2, "cannot resize to %1x%2")                                                 \
    X(CannotResizeEmpty, 0, "cannot resize an empty image")                                        \
    X(TooLargeForFormat, 4, "%1 cannot store %2x%3: at most %4 pixels a side")                     \
    X(TruncatedOrCorrupt, 0, "truncated or corrupt image data")                                    \
    /* Decoders */                                                                                 \
    X(NotAReadableIcon, 0, "not a readable icon file")                                             \
    X(NotAnIconFile, 0, "not an ICO, CUR or ICNS file")                                            \
    X(NoEntry, 0, "no entry")                                                                      \
    X(NoSuchEntry, 0, "no such entry")                                                             \
    X(IconHasNoEntries, 0, "the icon has no entries")                                              \
    X(TooManyEntries, 1, "not read, nor any smaller one: the file has more than %1 entries")       \
    X(GifHoldsNoImage, 0, "the GIF holds no image")                                                \
    X(GifHasNoColourTable, 0, "the GIF has no colour table")                                       \
    X(GifFrameInvalidSize, 0, "the GIF frame has an invalid size")                                 \
    X(PngChecksumMismatch, 0, "damaged PNG (checksum mismatch)")                                   \
    X(PngChunkLengthOutOfRange, 0, "damaged PNG (chunk length out of range)")                      \
    X(PngDataDoesNotInflate, 0, "damaged PNG (image data does not inflate)")                       \
    X(PngDataSplit, 0, "damaged PNG (image data split by another chunk)")                          \
    X(PngDataTruncated, 0, "damaged PNG (image data truncated)")                                   \
    X(PngInvalidHeader, 0, "damaged PNG (invalid header)")                                         \
    X(PngNoHeader, 0, "damaged PNG (no header)")                                                   \
    X(PngNoImageData, 0, "damaged PNG (no image data)")                                            \
    X(PngTruncated, 0, "damaged PNG (truncated)")                                                  \
    X(PngUnknownCriticalChunk, 0, "damaged PNG (unknown critical chunk)")                          \
    X(PngUnknownRowFilter, 0, "damaged PNG (unknown row filter)")                                  \
    X(JxlCannotReadBoxes, 0, "cannot read the boxes of the JPEG XL file")                          \
    X(JxlCannotReadHeader, 0, "cannot read the JPEG XL header")                                    \
    X(UnexpectedOutputSize, 0, "unexpected output size")                                           \
    X(FileTruncated, 0, "the file is truncated")                                                   \
    X(NoImageInFile, 0, "no image in the file")                                                    \
    X(DataCorrupt, 0, "the data is corrupt")                                                       \
    X(InvalidCleanAperture, 0, "invalid clean aperture")                                           \
    X(No8BitPixels, 0, "no 8-bit pixels")                                                          \
    X(SvgHasNoSize, 0, "the SVG has no size (no width, height or viewBox)")                        \
    X(SvgUnusableSize, 2, "the SVG has an unusable size (%1x%2)")                                  \
    /* Encoders */                                                                                 \
    X(EncoderBadVersion, 0, "bad version")                                                         \
    X(BadDimensions, 0, "bad dimensions")                                                          \
    X(PictureTooLarge, 0, "the picture is too large")                                              \
    X(EncoderErrorCode, 1, "error %1")                                                             \
    X(QuantiserNotStarted, 0, "cannot start the palette quantiser")                                \
    X(QuantiserRefused, 0, "the palette quantiser refused the image")                              \
    X(QuantiserFailed, 0, "the palette quantiser failed")                                          \
    X(QuantiserRemapFailed, 0, "the palette quantiser failed to remap")                            \
    X(IconTooManyImages, 1, "an icon file holds at most 65535 images, not %1")                     \
    X(IconFileTooLarge, 1, "an icon file cannot exceed 4 GiB (this one needs %1 bytes)")           \
    X(CursorTooLarge, 4,                                                                           \
      "a %1x%2 cursor cannot be written: its hot spot (%3, %4) does not fit the 16-bit fields, "   \
      "so at most 131071 pixels a side")                                                           \
    X(HotSpotOutside, 4, "the hot spot (%1, %2) lies outside the largest cursor entry, %3x%4")     \
    X(HotSpotTooFar, 2, "the hot spot (%1, %2) does not fit the 16-bit fields")                    \
    X(WriteFailed, 0, "write failed")                                                              \
    X(NoMemoryFile, 0, "no memory file")                                                           \
    /* Metadata */                                                                                 \
    X(MetadataLargerThanMiB, 1, "its metadata is larger than %1 MiB and cannot be kept")           \
    X(MetadataLargerThanKiB, 1, "its metadata is larger than %1 KiB and cannot be kept")           \
    X(CannotOpenForMetadata, 0, "cannot open to read its metadata")                                \
    X(XmpTooLarge, 0,                                                                              \
      "its XMP is larger than a JPEG segment holds (64 KiB) and holds no XMP element to be "       \
      "written as extended XMP")                                                                   \
    X(ExifTooLarge, 0, "its EXIF is larger than a JPEG segment holds (64 KiB) and cannot be kept") \
    X(MetadataReadByHelperOnly, 0, "its metadata is read by the decode helper only")               \
    X(DecoderSentNoBlock, 1, "the decoder sent no %1 there")                                       \
    X(DecoderBlockWrongSize, 1, "a %1 from the decoder has a wrong size")                          \
    X(OutputDoesNotStartWith, 1, "the encoded output does not start with %1")                      \
    X(App0CutShort, 0, "the encoded output's APP0 segment is cut short")                           \
    X(OutputNotWebP, 0, "the encoded output is not a WebP file")                                   \
    X(WebPRefusedChunk, 0, "the WebP library refused a chunk")                                     \
    X(WebPCouldNotAssemble, 0, "the WebP library could not assemble it")                           \
    X(DecoderSentTiffEntries, 0, "the decoder sent TIFF entries for it")                           \
    X(TiffEntriesWrongSize, 0, "the decoder's directory entries have a wrong size")                \
    X(TiffEntriesNotAscending, 0,                                                                  \
      "the decoder's directory entries are not in ascending tag order")                            \
    X(OutputNotLittleEndianTiff, 0, "the encoded output is not a little-endian TIFF file")         \
    X(OutputDamaged, 0, "the encoded output is damaged")                                           \
    X(TiffPast4GiB, 0, "the output would pass the 4 GiB a TIFF file can address")                  \
    X(OffsetOutsideData, 0, "an offset from the decoder points outside its data")                  \
    /* The decode helper */                                                                        \
    X(DecoderInconsistent, 0, "the decoder sent an inconsistent result")                           \
    X(DecoderFailed, 0, "the decoder failed")                                                      \
    X(DecoderSentNoImage, 0, "the decoder sent no image")                                          \
    X(MalformedRequest, 0, "malformed request")                                                    \
    X(MalformedMemoryAnswer, 0, "malformed answer to a request for memory")                        \
    X(TookProcessorTime, 1, "took more than %1 s of processor time")                               \
    X(TookLonger, 1, "took longer than %1 s")                                                      \
    X(DecoderKilled, 0, "the decoder was killed (signal 9), most likely out of memory")            \
    X(DecoderCrashed, 1, "the decoder crashed (signal %1)")                                        \
    X(DecoderExited, 1, "the decoder stopped unexpectedly (exit code %1)")                         \
    X(DecoderStopped, 0, "the decoder stopped unexpectedly")

enum class Failure : qint32 {
#define TESSAVO_FAILURE_NAME(name, arguments, english) name,
    TESSAVO_FAILURES(TESSAVO_FAILURE_NAME)
#undef TESSAVO_FAILURE_NAME
        Count
};

// How many arguments `kind` takes; -1 for a value that is no kind.
int failure_arguments(Failure kind);

// One step of a reason: its kind and the arguments its texts take.
struct ReasonPart {
    Failure kind = Failure::Text;
    QStringList arguments = {};
    bool operator==(const ReasonPart&) const = default;
};

// Why something failed, as kinds and their arguments, from the outermost step inward:
// "a.png", "cannot decode", "damaged PNG (%1)", "checksum mismatch". Each program puts it
// in its own words (english(); the window's chinese_reason) only when it shows it.
class Reason {
public:
    Reason() = default;
    Reason(Failure kind, QStringList arguments = {}) { add(kind, std::move(arguments)); }
    // Words given as they are: a reason from code that has no kind for it yet.
    static Reason text(const QString& words) { return Reason(Failure::Text, {words}); }
    // A reason about `subject` (a file, a folder): "subject: what".
    static Reason about(const QString& subject, Failure kind, QStringList arguments = {}) {
        return Reason(Failure::Subject, {subject}).then(kind, std::move(arguments));
    }

    Reason& then(Failure kind, QStringList arguments = {}) {
        add(kind, std::move(arguments));
        return *this;
    }
    Reason& then(const Reason& cause);
    // `subject` put in front, unless the reason already names it.
    Reason naming(const QString& subject) const;
    // Whether an argument of the reason holds `subject`.
    bool names(const QString& subject) const;
    // The same parts, with `subject` named `replacement` wherever an argument holds it.
    Reason renamed(const QString& subject, const QString& replacement) const;
    // The reason without `subject` at its front.
    Reason without_subject(const QString& subject) const;

    bool isEmpty() const { return parts_.empty(); }
    const std::vector<ReasonPart>& parts() const { return parts_; }
    bool operator==(const Reason&) const = default;

    // The command line's words: each part's text, joined by ": ".
    QString english() const;

    // Written as its parts; read back only when every kind is known and has its number of
    // arguments (a reason from a helper is checked as any other of its answers).
    friend QDataStream& operator<<(QDataStream& out, const Reason& reason);
    friend QDataStream& operator>>(QDataStream& in, Reason& reason);

private:
    void add(Failure kind, QStringList arguments);
    std::vector<ReasonPart> parts_;
};

// `text` with %1.. replaced by `arguments` in one pass, so an argument that holds "%2"
// stays as it is.
QString fill_in(const QString& text, const QStringList& arguments);

// What comes between a part and the one before it: most often ": ".
QString english_separator(Failure kind);

// Thrown once where a failure is detected; the reason names the file and the step. A file
// name that is not UTF-8 (see file_names.h) would not survive a round trip through what(),
// so the reason is kept as it was given.
class Error : public std::runtime_error {
public:
    explicit Error(Reason reason)
        : std::runtime_error(reason.english().toStdString()), reason_(std::move(reason)) {}
    Error(Failure kind, QStringList arguments = {}) : Error(Reason(kind, std::move(arguments))) {}
    Error(const QString& subject, Failure kind, QStringList arguments = {})
        : Error(Reason::about(subject, kind, std::move(arguments))) {}
    // Words with no kind yet, shown as they are in every language.
    explicit Error(const QString& message) : Error(Reason::text(message)) {}

    const Reason& reason() const { return reason_; }
    QString message() const { return reason_.english(); }

private:
    Reason reason_;
};

// The system's words for errno `error`, with the number the window puts in its own words.
Reason system_error(int error);

// Inside a catch block: the reason of the exception being handled (an Error's own, "out of
// memory" for bad_alloc, what() of any other).
Reason current_failure();

// What went wrong with `file`: Qt's code, which the window words, and its own words.
inline Reason file_error(const QFileDevice& file) {
    return Reason(Failure::FileError, {QString::number(int(file.error())), file.errorString()});
}

}  // namespace tessavo
