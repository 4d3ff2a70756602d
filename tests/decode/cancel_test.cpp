// The window's Cancel: conversions decoding at that moment end at once, their busy helpers
// with them, and the next decode forks a new helper.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <QBuffer>
#include <QDir>
#include <QImage>

#include "decode/decode_client.h"
#include "engine/errors.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

using Clock = std::chrono::steady_clock;

// A square whose filter keeps librsvg busy for many seconds at 8000 x 8000.
QByteArray slow_svg() {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2000\" height=\"2000\"><filter "
           "id=\"f\"><feMorphology radius=\"1000\"/></filter><rect width=\"2000\" "
           "height=\"2000\" filter=\"url(#f)\"/></svg>";
}

// This process's decode helpers (and zygote) by process id, with their state letter.
std::vector<std::pair<qint64, char>> our_helpers() {
    std::vector<std::pair<qint64, char>> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QByteArray stat = test::read_file(QStringLiteral("/proc/%1/stat").arg(entry));
        // pid (comm) state ppid ...: read after the name's last ')'.
        const QList<QByteArray> after = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (stat.contains("(tessavo-decode)") && after.size() > 1 &&
            after[1].toLongLong() == getpid() && !after[0].isEmpty())
            found.emplace_back(entry.toLongLong(), after[0][0]);
    }
    return found;
}

// The zygote and a helper, one of them running (the zygote is, too, while it starts).
bool helper_is_busy() {
    const auto helpers = our_helpers();
    if (helpers.size() < 2) return false;
    for (const auto& [pid, state] : helpers)
        if (state == 'R') return true;
    return false;
}

TEST(Cancel, EndsTheConversionsInProgressAtOnceAndLaterOnesStillRun) {
    test::Sandbox box;
    const QString slow = box.write(QStringLiteral("in/slow.svg"), slow_svg());
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) &&
                test::solid_image(4, 3, Qt::red).save(&buffer, "PNG"));
    const QString small = box.write(QStringLiteral("in/small.png"), png);
    // Should the cancel fail, the test still ends soon.
    set_decode_limits({10, 0});
    ConvertOptions big;
    big.resize_w = big.resize_h = 8000;

    auto decoding = std::async(std::launch::async, [&] {
        try {
            decode_prepared_source(slow, QStringLiteral("png"), big);
            return QStringLiteral("decoded");
        } catch (const Interrupted& e) {
            return QStringLiteral("interrupted: ") + e.message();
        } catch (const Error& e) {
            return QStringLiteral("failed: ") + e.message();
        }
    });
    // Until its helper is well into drawing.
    for (int wait = 0; wait < 400 && !helper_is_busy(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(helper_is_busy()) << "no helper started decoding";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const Clock::time_point cancelled = Clock::now();
    cancel_conversions();
    ASSERT_EQ(decoding.wait_for(std::chrono::seconds(1)), std::future_status::ready)
        << "the decode went on after the cancel";
    EXPECT_EQ(decoding.get().toStdString(), "interrupted: " + slow.toStdString() + ": interrupted");
    EXPECT_LT(Clock::now() - cancelled, std::chrono::seconds(1));
    for (const auto& [pid, state] : our_helpers())
        EXPECT_NE(state, 'R') << "helper " << pid << " is still busy";

    // The next job's files decode in a new helper.
    const PreparedSource prepared = decode_prepared_source(small, QStringLiteral("png"), {});
    EXPECT_EQ(prepared.image.size(), QSize(4, 3));
    EXPECT_EQ(prepared.image.pixel(3, 2), QColor(Qt::red).rgb());
}

}  // namespace
}  // namespace tessavo
