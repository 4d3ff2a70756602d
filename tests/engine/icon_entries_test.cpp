// Which entry of an icon container a conversion takes: the largest, whatever the order of
// the entries and whichever program wrote the file. The files are written at test time by
// other programs (Pillow, ImageMagick, icoutils, icnsutils) and by our own writers, their
// entries then put in the order of the case; the expected picture is the largest entry as
// icotool or Pillow extract it.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <QColor>
#include <QDir>
#include <QPainter>
#include <QProcess>

#include "engine/errors.h"
#include "engine/icon_entries.h"
#include "engine/load_image.h"
#include "engine/writers/icon_directory.h"
#include "engine/writers/writers.h"
#include "support/fixtures.h"
#include "support/icon_bytes.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

using test::Sandbox;

// A picture that tells the entries apart: its own colour per size, and a white top-left
// quadrant, so that a bitmap read upside down does not match either.
QImage entry_picture(int side) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(QColor::fromHsv(side * 37 % 360, 200, 220));
    QPainter(&image).fillRect(0, 0, std::max(1, side / 2), std::max(1, side / 2), Qt::white);
    return image;
}

// Runs a tool; the empty string when it exited with 0, otherwise what went wrong.
QString run(const QString& program, const QStringList& arguments, const char* package) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("%1 did not run: %2 (the tests need %3)")
            .arg(program, process.errorString(), QLatin1String(package));
    if (process.exitCode() != 0)
        return QStringLiteral("%1 failed: %2")
            .arg(program, QString::fromUtf8(process.readAllStandardError()));
    return {};
}

QString run_python(const char* script, const QStringList& arguments) {
    return run(QStringLiteral("/usr/bin/python3"),
               QStringList{QStringLiteral("-c"), QString::fromLatin1(script)} + arguments,
               "python3-pil");
}

// The ICO or CUR file with its directory records in `order` (by side); the blocks stay
// where they are, since each record holds its block's offset.
QByteArray ico_in_order(const QByteArray& file, const std::vector<int>& order) {
    const test::IconDir dir = test::parse_icon_dir(file);
    if (dir.entries.size() != order.size()) throw std::runtime_error("entries missing");
    QByteArray out = file.left(6);
    for (int side : order) {
        for (size_t i = 0; i < dir.entries.size(); ++i) {
            const test::IconDirEntry& entry = dir.entries[i];
            const int entry_side = entry.width_byte ? int(entry.width_byte)
                                   : entry.block.startsWith("\x89PNG")
                                       ? int(test::u32_be(entry.block, 16))
                                       : 256;
            if (entry_side == side) out += file.mid(6 + 16 * qsizetype(i), 16);
        }
    }
    if (out.size() != 6 + 16 * qsizetype(order.size()))
        throw std::runtime_error("entry sizes do not match the order");
    return out + file.mid(out.size());
}

// The pixel side of an ICNS block type, masks included, for reordering blocks by side.
int icns_side(const QByteArray& type) {
    static const std::map<QByteArray, int> sides = {
        {"is32", 16},  {"s8mk", 16},  {"il32", 32},  {"l8mk", 32},  {"ih32", 48},  {"h8mk", 48},
        {"it32", 128}, {"t8mk", 128}, {"ic11", 32},  {"ic12", 64},  {"ic07", 128}, {"ic13", 256},
        {"ic08", 256}, {"ic14", 512}, {"ic09", 512}, {"ic10", 1024}};
    const auto it = sides.find(type);
    if (it == sides.end()) throw std::runtime_error("unknown block " + type.toStdString());
    return it->second;
}

// The ICNS file with its blocks grouped by side in `order` (each group keeps its own block
// order, so a mask stays after its picture) and its table of contents, if it has one,
// rewritten to match.
QByteArray icns_in_order(const QByteArray& file, const std::vector<int>& order) {
    const std::vector<test::IcnsBlock> blocks = test::parse_icns(file);
    bool has_toc = false;
    std::vector<const test::IcnsBlock*> sorted;
    for (int side : order)
        for (const test::IcnsBlock& block : blocks) {
            if (block.type == "TOC ") {
                has_toc = true;
            } else if (icns_side(block.type) == side) {
                sorted.push_back(&block);
            }
        }
    if (sorted.size() + (has_toc ? 1 : 0) != blocks.size())
        throw std::runtime_error("block sides do not match the order");
    const auto be32 = [](QByteArray& out, uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) out += char(value >> shift & 0xff);
    };
    QByteArray body;
    if (has_toc) {
        body += "TOC ";
        be32(body, uint32_t(8 + 8 * sorted.size()));
        for (const test::IcnsBlock* block : sorted) {
            body += block->type;
            be32(body, block->length);
        }
    }
    for (const test::IcnsBlock* block : sorted) {
        body += block->type;
        be32(body, block->length);
        body += block->data;
    }
    QByteArray out("icns");
    be32(out, uint32_t(8 + body.size()));
    return out + body;
}

enum class Container { Ico, Cur, Icns };

struct PickCase {
    std::string name;
    Container container;
    std::string writer;
    std::vector<int> order;  // entry sides, in file order
    int raw_png = 0;         // icotool: this side stored as PNG among bitmap entries
};

void PrintTo(const PickCase& c, std::ostream* os) {
    *os << c.name;
}

// Our own writers: one file per side, whose blocks are then gathered into one container.
QByteArray our_file(Container container, const std::vector<int>& sides) {
    if (container == Container::Icns) {
        QByteArray blocks;
        for (int side : sides) blocks += encode_icns(entry_picture(side), {{side}, {}}).mid(8);
        QByteArray out("icns");
        const uint32_t length = uint32_t(8 + blocks.size());
        for (int shift = 24; shift >= 0; shift -= 8) out += char(length >> shift & 0xff);
        return out + blocks;
    }
    std::vector<IconDirectoryEntry> entries;
    for (int side : sides) {
        const QImage picture = entry_picture(side);
        if (side > 256) {  // the directory says 0, as for 256: only the PNG knows
            entries.push_back({picture.size(), 1, 32, encode_png(picture)});
            continue;
        }
        const QByteArray single = container == Container::Cur
                                      ? encode_cur(picture, IcoMode::Single)
                                      : encode_ico(picture, IcoMode::Single);
        const test::IconDirEntry entry = test::parse_icon_dir(single).entries.at(0);
        entries.push_back(
            {picture.size(), uint16_t(entry.word_at_4), uint16_t(entry.word_at_6), entry.block});
    }
    return assemble_icon_directory(
        container == Container::Cur ? IconResourceType::Cursor : IconResourceType::Icon, entries);
}

class LargestEntry : public ::testing::TestWithParam<PickCase> {
protected:
    // Writes the container with the case's writer and returns its path; fails the test
    // (and returns an empty path) when the writer does not run.
    QString write_container() {
        const PickCase& c = GetParam();
        const char* extension = c.container == Container::Ico   ? "ico"
                                : c.container == Container::Cur ? "cur"
                                                                : "icns";
        const QString path = box.file(QStringLiteral("icon.") + QLatin1String(extension));
        QStringList pictures;
        for (int side : c.order)
            pictures << box.write(QStringLiteral("in/%1.png").arg(side),
                                  test::qt_encode(entry_picture(side), "PNG"));
        QString error;
        if (c.writer == "ours") {
            box.write(path.mid(box.path().size() + 1), our_file(c.container, c.order));
        } else if (c.writer == "pillow") {
            // Entries given for every size the writer lays out, each its own picture.
            error = run_python(R"(
import sys
from PIL import Image
out, kind, first, *rest = sys.argv[1:]
images = [Image.open(p) for p in [first] + rest]
largest = max(images, key=lambda im: im.width)
others = [im for im in images if im is not largest]
if kind == "ico":
    largest.save(out, "ICO", sizes=[im.size for im in images], append_images=others)
else:
    largest.save(out, "ICNS", append_images=others)
)",
                               QStringList{path, QLatin1String(extension)} + pictures);
        } else if (c.writer == "convert") {
            error = run(QStringLiteral("convert"), pictures + QStringList{path}, "imagemagick");
        } else if (c.writer == "icotool") {
            QStringList arguments{QStringLiteral("-c"), QStringLiteral("-o"), path};
            if (c.container == Container::Cur) arguments << QStringLiteral("--cursor");
            for (size_t i = 0; i < c.order.size(); ++i) {
                if (c.order[i] == c.raw_png) arguments << QStringLiteral("-r");
                arguments << pictures[qsizetype(i)];
            }
            error = run(QStringLiteral("icotool"), arguments, "icoutils");
        } else if (c.writer == "png2icns") {
            error = run(QStringLiteral("png2icns"), QStringList{path} + pictures, "icnsutils");
        }
        if (!error.isEmpty()) {
            ADD_FAILURE() << error.toStdString();
            return {};
        }
        // Writers that keep an order of their own are put in the case's order here.
        QByteArray bytes = test::read_file(path);
        bytes = c.container == Container::Icns ? icns_in_order(bytes, c.order)
                                               : ico_in_order(bytes, c.order);
        box.write(path.mid(box.path().size() + 1), bytes);
        return path;
    }

    // The largest entry as another reader decodes it: icotool's extraction for ICO and CUR,
    // Pillow's default picture for ICNS.
    QImage independent_largest(const QString& path) {
        const QString out = box.mkdir(QStringLiteral("extracted"));
        QString error;
        if (GetParam().container == Container::Icns) {
            error = run_python(R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
im.load()
im.save(sys.argv[2] + "/largest.png")
)",
                               QStringList{path, out});
        } else {
            error =
                run(QStringLiteral("icotool"),
                    QStringList{QStringLiteral("-x"), QStringLiteral("-o"), out, path}, "icoutils");
        }
        if (!error.isEmpty()) {
            ADD_FAILURE() << error.toStdString();
            return {};
        }
        QImage largest;
        for (const QString& name : QDir(out).entryList(QDir::Files)) {
            const QImage entry(out + u'/' + name);
            if (qint64(entry.width()) * entry.height() > qint64(largest.width()) * largest.height())
                largest = entry;
        }
        return largest;
    }

    Sandbox box;
};

TEST_P(LargestEntry, IsTheOneAnotherReaderSeesAsLargest) {
    const QString path = write_container();
    ASSERT_FALSE(path.isEmpty());
    const QImage expected = test::as_opened_for_conversion(independent_largest(path));
    ASSERT_FALSE(expected.isNull());
    const QImage ours = open_for_conversion(path, QStringLiteral("PNG"));
    ASSERT_EQ(ours.size(), expected.size());
    EXPECT_LE(test::max_channel_difference(ours, expected), 1);
    // What the independent reader took is also the largest the case wrote.
    EXPECT_EQ(ours.width(), *std::max_element(GetParam().order.begin(), GetParam().order.end()));
}

std::string order_name(const std::vector<int>& order) {
    std::string name;
    for (int side : order) name.append(1, '_').append(std::to_string(side));
    return name;
}

std::vector<PickCase> pick_cases() {
    // Largest first, in the middle, last; and two entries either way round.
    const std::vector<std::vector<int>> small_orders = {
        {256, 48, 16}, {48, 256, 16}, {16, 48, 256}, {128, 32}, {32, 128}};
    std::vector<PickCase> cases;
    const auto add = [&](Container container, const char* kind, const char* writer,
                         const std::vector<int>& order, int raw_png = 0) {
        std::string name = std::string(kind).append(1, '_').append(writer);
        name.append(order_name(order));
        if (raw_png) name.append("_png").append(std::to_string(raw_png));
        cases.push_back({name, container, writer, order, raw_png});
    };
    for (const char* writer : {"ours", "pillow", "convert", "icotool"})
        for (const auto& order : small_orders) add(Container::Ico, "ico", writer, order);
    // A PNG entry larger than the directory can say.
    for (const auto& order : std::vector<std::vector<int>>{{512, 256, 16}, {16, 256, 512}})
        add(Container::Ico, "ico", "ours", order);
    // A PNG-compressed 256 among bitmap entries.
    for (const auto& order : {small_orders[0], small_orders[1], small_orders[2]})
        add(Container::Ico, "ico", "icotool", order, 256);
    // ImageMagick writes each cursor to a file of its own.
    for (const char* writer : {"ours", "icotool"})
        for (const auto& order : small_orders) add(Container::Cur, "cur", writer, order);

    // ICNS: our blocks and png2icns's classic run-length ones; Pillow writes every PNG
    // type from 32 to 1024, one picture each, and its 1024 block is moved around.
    for (const auto& order : std::vector<std::vector<int>>{
             {512, 128, 16}, {128, 512, 16}, {16, 128, 512}, {1024, 32}, {32, 1024}})
        add(Container::Icns, "icns", "ours", order);
    for (const auto& order : std::vector<std::vector<int>>{
             {128, 48, 16}, {48, 128, 16}, {16, 48, 128}, {128, 32}, {32, 128}})
        add(Container::Icns, "icns", "png2icns", order);
    for (const auto& order : std::vector<std::vector<int>>{{1024, 32, 64, 128, 256, 512},
                                                           {32, 64, 128, 1024, 256, 512},
                                                           {32, 64, 128, 256, 512, 1024}})
        add(Container::Icns, "icns", "pillow", order);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Writers, LargestEntry, ::testing::ValuesIn(pick_cases()),
                         [](const auto& row) { return row.param.name; });

// png2icns stores 256 px and larger in JPEG 2000, which Qt's reader does not decode: the
// next largest entry that decodes is taken.
TEST(LargestEntry, FallsBackToTheNextLargestWhereTheLargestDoesNotDecode) {
    Sandbox box;
    const QString path = box.file(QStringLiteral("icon.icns"));
    QStringList pictures;
    for (int side : {512, 16, 128})
        pictures << box.write(QStringLiteral("%1.png").arg(side),
                              test::qt_encode(entry_picture(side), "PNG"));
    const QString error =
        run(QStringLiteral("png2icns"), QStringList{path} + pictures, "icnsutils");
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    const QImage ours = open_for_conversion(path, QStringLiteral("PNG"));
    EXPECT_EQ(test::max_channel_difference(ours, entry_picture(128)), 0);
}

// A directory's count is the writer's word: only the records inside the file are listed.
TEST(IcoEntries, ListOnlyTheRecordsTheFileHolds) {
    const std::vector<IconEntryInfo> entries =
        ico_entries(QStringLiteral(TESSAVO_TEST_DATA "/hostile/ico_many_entries.ico"));
    EXPECT_EQ(entries.size(), 4u);  // 65535 claimed in 70 bytes
    EXPECT_TRUE(ico_entries(QStringLiteral(TESSAVO_TEST_DATA "/hostile/bitflip.icns")).empty());
}

}  // namespace
}  // namespace tessavo
