// The window's words for failures: every kind the engine, the decode client and the job can
// raise reads in Chinese, with only the arguments (paths, sizes, format names, a library's
// own words) left as they were given.

#include <gtest/gtest.h>

#include <cerrno>

#include <QFileDevice>
#include <QImageReader>
#include <QImageWriter>
#include <QRegularExpression>

#include "app/job_report.h"
#include "app/reasons_zh.h"
#include "engine/errors.h"

namespace tessavo {
namespace {

// Words that stay as they are in Chinese text: format and block names, units.
const QStringList& kept_words() {
    static const QStringList words = {
        QStringLiteral("ICO"),     QStringLiteral("CUR"),   QStringLiteral("ICNS"),
        QStringLiteral("SVG"),     QStringLiteral("PNG"),   QStringLiteral("GIF"),
        QStringLiteral("JPEG"),    QStringLiteral("XL"),    QStringLiteral("RGBA"),
        QStringLiteral("YUV"),     QStringLiteral("EXIF"),  QStringLiteral("XMP"),
        QStringLiteral("TIFF"),    QStringLiteral("WebP"),  QStringLiteral("APP0"),
        QStringLiteral("MiB"),     QStringLiteral("KiB"),   QStringLiteral("GiB"),
        QStringLiteral("px"),      QStringLiteral("width"), QStringLiteral("height"),
        QStringLiteral("viewBox"), QStringLiteral("x") /* between a width and a height */};
    return words;
}

// The words of `text` in Latin letters that are not kept as they are.
QStringList english_words(const QString& text) {
    QStringList found;
    static const QRegularExpression word(QStringLiteral("[A-Za-z][A-Za-z0-9]*"));
    for (auto it = word.globalMatch(text); it.hasNext();) {
        const QString w = it.next().captured();
        if (!kept_words().contains(w)) found << w;
    }
    return found;
}

// Arguments with no letters, so that any word left in the text is the kind's own.
QStringList sample_arguments(Failure kind) {
    QStringList arguments;
    for (int i = 0; i < failure_arguments(kind); ++i)
        arguments << QStringLiteral("〈%1〉").arg(i + 1);
    return arguments;
}

TEST(ChineseReasons, EveryKindReadsInChineseWithItsArguments) {
    int checked = 0;
    for (qint32 k = 0; k < qint32(Failure::Count); ++k) {
        const Failure kind = Failure(k);
        // The building blocks carry words as given; the coded ones are checked below.
        if (kind == Failure::Text || kind == Failure::Subject || kind == Failure::Detail ||
            kind == Failure::SystemError || kind == Failure::ReaderError ||
            kind == Failure::WriterError || kind == Failure::FileError)
            continue;
        const QStringList arguments = sample_arguments(kind);
        const Reason reason(kind, arguments);
        const QString text = chinese_reason(reason);
        EXPECT_EQ(english_words(text), QStringList())
            << "kind " << k << ": " << qPrintable(reason.english()) << " -> " << qPrintable(text);
        for (const QString& argument : arguments)
            EXPECT_TRUE(text.contains(argument))
                << "kind " << k << " drops an argument: " << qPrintable(text);
        ++checked;
    }
    EXPECT_GT(checked, 100);
}

// The library's codes the window has words for; its own English text is passed along too
// and must not show.
TEST(ChineseReasons, CodedErrorsUseTheCodeNotTheLibrarysText) {
    const QString english = QStringLiteral("Some English text");
    const std::vector<Reason> coded = {
        Reason(Failure::SystemError, {QString::number(ENOENT), english}),
        Reason(Failure::SystemError, {QString::number(EACCES), english}),
        Reason(Failure::SystemError, {QString::number(ENOSPC), english}),
        Reason(Failure::SystemError, {QString::number(EROFS), english}),
        Reason(Failure::SystemError, {QStringLiteral("4095"), english}),
        Reason(Failure::ReaderError,
               {QString::number(QImageReader::UnsupportedFormatError), english}),
        Reason(Failure::ReaderError, {QString::number(QImageReader::InvalidDataError), english}),
        Reason(Failure::ReaderError, {QString::number(QImageReader::UnknownError), english}),
        Reason(Failure::WriterError, {QString::number(QImageWriter::DeviceError), english}),
        Reason(Failure::FileError, {QString::number(QFileDevice::OpenError), english}),
    };
    for (const Reason& reason : coded) {
        const QString text = chinese_reason(reason);
        EXPECT_EQ(english_words(text), QStringList()) << qPrintable(text);
    }
    EXPECT_EQ(chinese_reason(Reason(Failure::ReaderError,
                                    {QString::number(QImageReader::UnsupportedFormatError),
                                     QStringLiteral("Unsupported image format")})),
              QStringLiteral("不支持的图片格式"));
    EXPECT_EQ(chinese_reason(Reason(Failure::SystemError,
                                    {QString::number(ENOSPC), QStringLiteral("No space")})),
              QStringLiteral("设备上没有空间"));
}

// Reasons as the engine, the decode client and the job compose them; the English is the
// command line's, unchanged.
struct Composed {
    Reason reason;
    const char* english;
    const char* chinese;
};

TEST(ChineseReasons, ComposedReasonsKeepTheirPartsAndNames) {
    const QString png = QStringLiteral("/p/no such file.png");
    const std::vector<Composed> cases = {
        {Reason::about(png, Failure::CannotDecode)
             .then(Failure::ReaderError, {QString::number(QImageReader::UnsupportedFormatError),
                                          QStringLiteral("Unsupported image format")}),
         "/p/no such file.png: cannot decode: Unsupported image format",
         "/p/no such file.png：无法解码：不支持的图片格式"},
        {Reason::about(png, Failure::TruncatedOrCorrupt),
         "/p/no such file.png: truncated or corrupt image data",
         "/p/no such file.png：图像数据被截断或已损坏"},
        {Reason::about(png, Failure::DecoderCrashed, {QStringLiteral("6")}),
         "/p/no such file.png: the decoder crashed (signal 6)",
         "/p/no such file.png：解码器崩溃（信号 6）"},
        {Reason::about(png, Failure::TookLonger, {QStringLiteral("60")}),
         "/p/no such file.png: took longer than 60 s", "/p/no such file.png：用时超过 60 秒"},
        {Reason::about(png, Failure::OutOfMemory)
             .then(Failure::NeededMoreThan, {QStringLiteral("768")}),
         "/p/no such file.png: out of memory: needed more than 768 MiB",
         "/p/no such file.png：内存不足：需要超过 768 MiB"},
        {Reason::about(png, Failure::SettingNotANumber,
                       {QStringLiteral("resize_w"), QStringLiteral("abc")}),
         "/p/no such file.png: Setting resize_w: \"abc\" is not a number",
         "/p/no such file.png：设置“宽”：“abc”不是数字"},
        {Reason::about(png, Failure::CannotRenderFormat, {QStringLiteral("SVG")})
             .then(Failure::Detail, {QStringLiteral("librsvg's own words")}),
         "/p/no such file.png: cannot render SVG: librsvg's own words",
         "/p/no such file.png：无法渲染 SVG：librsvg's own words"},
        {Reason(Failure::Subject, {QStringLiteral("/p/a.ico")})
             .then(Failure::IconEntry, {QStringLiteral("icon_16x16")})
             .then(Failure::NoSuchEntry)
             .then(Failure::NextIconEntryOfUnknownSize)
             .then(Failure::OutOfMemory)
             .then(Failure::OtherEntriesWritten, {QStringLiteral("2"), QStringLiteral("/o")}),
         "/p/a.ico: entry icon_16x16: no such entry; an entry of unknown size: out of memory "
         "(the other entries, 2, were written to /o)",
         "/p/a.ico：条目 icon_16x16：没有这个条目；一个尺寸未知的条目：内存不足（其余 2 "
         "个条目已写入 /o）"},
    };
    for (const Composed& c : cases) {
        EXPECT_EQ(c.reason.english().toStdString(), c.english);
        EXPECT_EQ(chinese_reason(c.reason).toStdString(), c.chinese);
    }
}

// What the window's result box lists for failed files, from the job's outcomes.
TEST(ChineseReasons, TheJobReportListsEachFailureInChinese) {
    FileOutcome crashed;
    crashed.source = QStringLiteral("/p/a.png");
    crashed.error = Reason::about(crashed.source, Failure::DecoderCrashed, {QStringLiteral("6")});
    FileOutcome unnamed;  // a reason that does not name its file is prefixed with it
    unnamed.source = QStringLiteral("/p/b.png");
    unnamed.error =
        Reason(Failure::OutOfMemory).then(Failure::NeededMoreThan, {QStringLiteral("768")});
    const QString details = result_details({crashed, unnamed}, {}, QStringLiteral("PNG"), true, {});
    EXPECT_TRUE(details.contains(QStringLiteral("/p/a.png：解码器崩溃（信号 6）")))
        << qPrintable(details);
    EXPECT_TRUE(details.contains(QStringLiteral("/p/b.png：内存不足：需要超过 768 MiB")))
        << qPrintable(details);
    QString without_names = details;
    without_names.remove(QStringLiteral("/p/a.png")).remove(QStringLiteral("/p/b.png"));
    EXPECT_EQ(english_words(without_names), QStringList()) << qPrintable(details);
}

}  // namespace
}  // namespace tessavo
