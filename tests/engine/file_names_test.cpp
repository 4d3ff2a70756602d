#include <gtest/gtest.h>

#include <QUtf8StringView>

#include "engine/file_names.h"

namespace tessavo {
namespace {

struct NameCase {
    const char* name;
    QByteArray bytes;
    const char* shown;  // printable_name of the decoded text, as UTF-8
};

// Every name gives back its bytes; what is not UTF-8, and control characters, show as \xNN,
// and the rest as itself, whatever sits next to it.
class FileNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNames, BytesSurviveTheRoundTrip) {
    const NameCase& c = GetParam();
    const QString text = decode_file_name(c.bytes);
    EXPECT_EQ(encode_file_name(text), c.bytes);
    EXPECT_EQ(printable_name(text), QString::fromUtf8(c.shown));
    EXPECT_EQ(has_undecodable_bytes(text), !QUtf8StringView(c.bytes).isValidUtf8());
}

INSTANTIATE_TEST_SUITE_P(
    Names, FileNames,
    ::testing::Values(NameCase{"Ascii", "photo.png", "photo.png"},
                      NameCase{"Utf8", "\xE4\xBD\xA0\xE5\xA5\xBD.png", "你好.png"},
                      NameCase{"Gbk", "\xC4\xE3\xBA\xC3.png", "\\xC4\\xE3\\xBA\\xC3.png"},
                      // U+10080 is the surrogate pair D800 DC80: its second half is no kept byte.
                      NameCase{"PairThenKeptByte", "\xF0\x90\x82\x80\x80", "\xF0\x90\x82\x80\\x80"},
                      NameCase{"Overlong", "\xC0\xAF", "\\xC0\\xAF"},
                      NameCase{"EncodedSurrogate", "\xED\xB2\x80", "\\xED\\xB2\\x80"},
                      NameCase{"BeyondUnicode", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
                      NameCase{"CutShort", "a\xE4\xBD", "a\\xE4\\xBD"},
                      NameCase{"Latin1", "caf\xE9/x.png", "caf\\xE9/x.png"},
                      // Control characters would act on the terminal or split the line.
                      NameCase{"Escape", "a\x1B[31mb.png", "a\\x1B[31mb.png"},
                      NameCase{"Newline", "a\nb\x7F.png", "a\\x0Ab\\x7F.png"}),
    [](const ::testing::TestParamInfo<NameCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tessavo
