/*
 * Streams ConvertOptions through QDataStream over an in-memory byte array, once as a full round
 * trip and once from hand-written bytes whose list count is far larger than the data behind it.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDataStream>

#include "engine/options.h"

namespace tessavo {
namespace {

TEST(ConvertOptionsStream, EveryFieldCrossesTheStream) {
    ConvertOptions sent;
    sent.quality = 37;
    sent.ico_mode = IcoMode::Single;
    sent.resize_w = 640;
    sent.resize_h = 31;
    sent.keep_ratio = false;
    sent.icon_sizes = {16, 24, 256};
    sent.keep_metadata = true;
    sent.ico_entries = IcoEntries::Bmp;
    // 300 does not fit in one byte: cut to eight bits it would come back as 44.
    sent.hotspot = QPoint(7, 300);
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // A reader that takes too few or too many bytes for the options leaves this number
        // misaligned.
        out << sent << qint32(12345);  // what follows must still be found
    }
    QDataStream in(bytes);
    ConvertOptions received;
    qint32 after = 0;
    in >> received >> after;
    EXPECT_EQ(received.quality, 37);
    EXPECT_EQ(received.ico_mode, IcoMode::Single);
    EXPECT_EQ(received.resize_w, 640);
    EXPECT_EQ(received.resize_h, 31);
    EXPECT_FALSE(received.keep_ratio);
    EXPECT_EQ(received.icon_sizes, (std::vector<int>{16, 24, 256}));
    EXPECT_TRUE(received.keep_metadata);
    EXPECT_EQ(received.ico_entries, IcoEntries::Bmp);
    EXPECT_EQ(received.hotspot, QPoint(7, 300));
    EXPECT_EQ(after, 12345);
}

TEST(ConvertOptionsStream, ACountPastTheEndStopsAtTheEnd) {
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // The count claims 4294967295 sizes, but only four bytes follow, enough for one qint32.
        out << qint32(92) << qint32(0) << qint32(256) << qint32(256) << true << quint32(0xFFFFFFFF)
            << qint32(16);
    }
    QDataStream in(bytes);
    ConvertOptions received;
    in >> received;
    EXPECT_NE(in.status(), QDataStream::Ok);
    // Room for the 16 and at most one further entry, so the list cannot grow with the claimed
    // count.
    EXPECT_LE(received.icon_sizes.size(), 2u);
}

}  // namespace
}  // namespace tessavo
