// A decode started ahead of its turn: taken, it is what decode_prepared_source gives;
// started for other arguments, it is not offered; dropped untaken, its helper ends at once.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include <QDir>
#include <QFile>
#include <QImage>

#include "decode/decode_client.h"
#include "engine/errors.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

using Clock = std::chrono::steady_clock;

// This process's decode helpers (and zygote) that are running at this moment.
int running_helpers() {
    int running = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QByteArray stat = test::read_file(QStringLiteral("/proc/%1/stat").arg(entry));
        // pid (comm) state ppid ...: read after the name's last ')'.
        const QList<QByteArray> after = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (stat.contains("(tessavo-decode)") && after.size() > 1 &&
            after[1].toLongLong() == getpid() && after[0] == "R")
            ++running;
    }
    return running;
}

TEST(DecodeAhead, TakenItIsTheDecodeOfItsArgumentsAndOnlyThose) {
    test::Sandbox box;
    const QString a =
        box.write(QStringLiteral("in/a.png"), test::qt_encode(test::gradient_image(40, 30), "PNG"));
    const QString b =
        box.write(QStringLiteral("in/b.png"), test::qt_encode(test::gradient_image(30, 40), "PNG"));
    ConvertOptions small;
    small.resize_w = small.resize_h = 20;
    ConvertOptions smaller = small;
    smaller.resize_w = smaller.resize_h = 10;

    PreparedSourceAhead ahead(a, QStringLiteral("PNG"), small);
    // Any argument that changes the request: another file, format or size.
    EXPECT_FALSE(ahead.started_for(b, QStringLiteral("PNG"), small));
    EXPECT_FALSE(ahead.started_for(a, QStringLiteral("WebP"), small));
    EXPECT_FALSE(ahead.started_for(a, QStringLiteral("PNG"), smaller));
    ASSERT_TRUE(ahead.started_for(a, QStringLiteral("PNG"), small));
    const PreparedSource taken = ahead.take();
    EXPECT_FALSE(ahead.started_for(a, QStringLiteral("PNG"), small)) << "taken twice";

    const PreparedSource direct = decode_prepared_source(a, QStringLiteral("PNG"), small);
    ASSERT_EQ(taken.image.size(), QSize(20, 15));
    EXPECT_EQ(taken.image, direct.image);

    // The file as it stands at its turn: one rewritten or removed since the start is not
    // offered, whatever the helper read.
    PreparedSourceAhead rewritten(b, QStringLiteral("PNG"), small);
    box.write(QStringLiteral("in/b.png"), test::qt_encode(test::gradient_image(31, 40), "PNG"));
    EXPECT_FALSE(rewritten.started_for(b, QStringLiteral("PNG"), small));
    PreparedSourceAhead removed(a, QStringLiteral("PNG"), small);
    ASSERT_TRUE(QFile::remove(a));
    EXPECT_FALSE(removed.started_for(a, QStringLiteral("PNG"), small));
}

TEST(DecodeAhead, AFailureComesWhenTakenWordedAsADecodeAtItsTurn) {
    test::Sandbox box;
    const QString damaged =
        box.write(QStringLiteral("in/damaged.png"), QByteArray("\x89PNG\r\n\x1a\nnot a picture"));
    PreparedSourceAhead ahead(damaged, QStringLiteral("PNG"), {});
    ASSERT_TRUE(ahead.started_for(damaged, QStringLiteral("PNG"), {}));
    QString ahead_error, turn_error;
    try {
        ahead.take();
    } catch (const Error& e) {
        ahead_error = e.message();
    }
    try {
        decode_prepared_source(damaged, QStringLiteral("PNG"), {});
    } catch (const Error& e) {
        turn_error = e.message();
    }
    EXPECT_FALSE(ahead_error.isEmpty());
    EXPECT_EQ(ahead_error, turn_error);
}

TEST(DecodeAhead, DroppedUntakenItsHelperEndsAtOnceAndTheNextDecodeRuns) {
    test::Sandbox box;
    // A filter that keeps librsvg busy for many seconds.
    const QString slow = box.write(
        QStringLiteral("in/slow.svg"),
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2000\" height=\"2000\"><filter "
        "id=\"f\"><feMorphology radius=\"1000\"/></filter><rect width=\"2000\" "
        "height=\"2000\" filter=\"url(#f)\"/></svg>");
    const QString small = box.write(QStringLiteral("in/small.png"),
                                    test::qt_encode(test::solid_image(4, 3, Qt::red), "PNG"));
    set_decode_limits({10, 0});  // should the drop fail, the test still ends soon
    // Small enough to be drawn without asking the memory budget, which a decode started
    // ahead would wait for until its turn.
    ConvertOptions big;
    big.resize_w = big.resize_h = 800;
    {
        PreparedSourceAhead ahead(slow, QStringLiteral("PNG"), big);
        for (int wait = 0; wait < 400 && running_helpers() == 0; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_GT(running_helpers(), 0) << "no helper started decoding";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ahead.drop();
        EXPECT_EQ(running_helpers(), 0) << "the helper went on decoding after the drop";
    }
    const Clock::time_point from = Clock::now();
    const PreparedSource prepared = decode_prepared_source(small, QStringLiteral("PNG"), {});
    EXPECT_LT(Clock::now() - from, std::chrono::seconds(2));
    EXPECT_EQ(prepared.image.pixel(3, 2), QColor(Qt::red).rgb());
    set_decode_limits({});
}

}  // namespace
}  // namespace tessavo
