// What the client makes of a helper that lies (tests/decode/fake_helper.cpp): each lie is
// one failed file with a reason, the helper that told it is ended, and the next file of the
// batch decodes as ever.

#include <gtest/gtest.h>

#include <cstdlib>

#include <QRegularExpression>

#include "app/reasons_zh.h"
#include "decode/decode_client.h"
#include "engine/errors.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

// Before the first decode: the client reads which helper to start once.
const bool fake_helper_chosen = setenv("TESSAVO_DECODE_HELPER", FAKE_DECODE_HELPER, 1) == 0;

struct Lie {
    const char* name;      // the file's name, which tells the fake helper what to send
    bool first_picture;    // asked as the preview's first picture, else as a conversion
    const char* expected;  // the file's error, after its path and ": "
};

void PrintTo(const Lie& lie, std::ostream* out) {
    *out << lie.name;
}

class LyingHelper : public ::testing::TestWithParam<Lie> {};

TEST_P(LyingHelper, FailsOneFileWithAReasonAndTheBatchGoesOn) {
    ASSERT_TRUE(fake_helper_chosen);
    const Lie& lie = GetParam();
    set_decode_limits({1, qint64(256) << 20});
    test::Sandbox box;
    const QString lying = box.write(QStringLiteral("in/%1.png").arg(lie.name), "");
    const QString good = box.write(QStringLiteral("in/good.png"), "");
    Reason error;
    try {
        if (lie.first_picture)
            decode_first_picture(lying, {16, 16});
        else
            decode_prepared_source(lying, QStringLiteral("png"), {});
    } catch (const Error& e) {
        error = e.reason();
    }
    EXPECT_EQ(error.english().toStdString(), lying.toStdString() + ": " + lie.expected);
    // The window's words: Chinese but for the file's name and the unit.
    const QString shown = chinese_reason(error).remove(lying);
    EXPECT_FALSE(shown.contains(QRegularExpression(QStringLiteral("\\b(?!MiB\\b)[A-Za-z]{2,}"))))
        << qPrintable(shown);
    // The next file, in a helper of its own or one kept from before.
    for (int file = 0; file < 2; ++file)
        EXPECT_EQ(decode_prepared_source(good, QStringLiteral("png"), {}).image.size(),
                  QSize(2, 2));
}

constexpr char kInconsistent[] = "the decoder sent an inconsistent result";

INSTANTIATE_TEST_SUITE_P(
    Cases, LyingHelper,
    ::testing::Values(Lie{"negative_size", false, kInconsistent},
                      Lie{"offset_past_memfd", false, kInconsistent},
                      Lie{"unsealed_memfd", false, kInconsistent},
                      Lie{"index_past_palette", false, kInconsistent},
                      Lie{"wrong_width", true, kInconsistent},
                      Lie{"admit_zero", false, kInconsistent},
                      Lie{"admit_over_budget", false,
                          "it needs 1073741824 MiB of memory, more than the budget of 256 MiB"},
                      Lie{"no_reply", false, "took longer than 5 s"},
                      Lie{"out_of_memory", false, "out of memory: needed more than 768 MiB"},
                      Lie{"unknown_kind", false, kInconsistent},
                      Lie{"dies_mid_reply", false, "the decoder crashed (signal 6)"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tessavo
