// Icons made of one source per size, and taken apart again, through tessavo-convert: the
// files are read back by our own parse of the bytes and by icoutils and icnsutils.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include "support/cli_run.h"
#include "support/fixtures.h"
#include "support/icon_bytes.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

using test::CliRun;
using test::Sandbox;

// Checks tessavo-convert from the outside: pictures are drawn into a Sandbox, the program builds
// an ICO, ICNS or CUR from them or takes one apart, and the tests judge the exit code, the text on
// stderr and the files left behind. Pixel checks rest on hand_made and colour, which give sources
// patterns that tell them apart, and on a channel difference of exactly 0. Where icotool or
// icns2png reads the result as well, run_tool only starts it and the files it leaves are the
// evidence. The usage cases at the end pass bad options and need the working directory given to
// convert, as they name their input by a relative path.
CliRun convert(const QStringList& arguments, const QString& directory = QString()) {
    QProcess process;
    process.setWorkingDirectory(directory);
    process.start(QStringLiteral(TESSAVO_CONVERT), arguments);
    return test::finish(process);
}

// A picture no resample could give back: a colour of its own, a pattern over every pixel,
// and alpha from 128 to 255, so that straight and premultiplied colour would differ.
QImage hand_made(int side, QRgb colour) {
    // ARGB32 holds straight colour, so the channels set below are stored as given. A premultiplied
    // format would round them at partial alpha and spoil comparisons that demand a difference of
    // 0.
    QImage image(side, side, QImage::Format_ARGB32);
    // The XOR touches only the low six bits of red and green and the low five of blue, so the base
    // colour stays recognisable. With 0xff0000, pixel (0,0) is (255,0,0) at alpha 128, and pixel
    // (1,0) is (248,0,1) at alpha 131.
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            image.setPixel(x, y,
                           qRgba(qRed(colour) ^ (x * 7 & 0x3f), qGreen(colour) ^ (y * 5 & 0x3f),
                                 qBlue(colour) ^ ((x + y) & 0x1f), 128 + (x * 3 + y) % 128));
    return image;
}

// Ten different colours, repeating from n = 10 on; n must not be negative. They carry no alpha
// bits, which does no harm because hand_made reads only red, green and blue and sets its own
// alpha.
QRgb colour(int n) {
    static const QRgb colours[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0xff00ff,
                                   0x00ffff, 0x800000, 0x008000, 0x000080, 0x808080};
    return colours[n % 10];
}

// Goes through the test support's reader and decoder, not through tessavo-convert, so an error the
// converter makes both when writing and when reading cannot cancel itself out.
QImage decoded(const QString& path) {
    return test::qt_decode(test::read_file(path));
}

// Runs a reader from the Debian packages the tests need.
QString run_tool(const QString& program, const QStringList& arguments) {
    // A tool that is absent, hangs for a minute or crashes is reported only in the returned text;
    // a nonzero exit code is not looked at. The callers here drop that text and then assert that
    // the extracted files exist, which is where a missing package shows up.
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("%1 did not run: %2").arg(program, tool.errorString());
    return QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
}

// The .iconset names and what each holds: the 10 pictures of a full ICNS, five sizes at
// one and at two pixels a point.
struct Slot {
    const char* stem;
    // In pixels, not points: an @2x name has twice the side it spells out, so icon_16x16@2x is 32.
    int side;
    const char* icns_type;
};
// The sides 32, 256 and 512 each occur twice, as with icon_16x16@2x and icon_32x32. Size alone
// therefore cannot tell which picture belongs in which entry; the name has to decide.
constexpr Slot kIconsetSlots[] = {
    {"icon_16x16", 16, "is32"},    {"icon_16x16@2x", 32, "ic11"},
    {"icon_32x32", 32, "il32"},    {"icon_32x32@2x", 64, "ic12"},
    {"icon_128x128", 128, "ic07"}, {"icon_128x128@2x", 256, "ic13"},
    {"icon_256x256", 256, "ic08"}, {"icon_256x256@2x", 512, "ic14"},
    {"icon_512x512", 512, "ic09"}, {"icon_512x512@2x", 1024, "ic10"},
};

TEST(IconSets, AnIconsetBecomesAnIcnsAndComesBackPixelForPixel) {
    Sandbox box;
    std::map<QString, QImage> made;
    for (int i = 0; i < 10; ++i) {
        const Slot& slot = kIconsetSlots[i];
        // Ten slots and ten colours: no two slots share one, so swapping two pictures of the same
        // side, such as icon_32x32 and icon_16x16@2x, is caught by the pixel comparison further
        // down.
        made[QString::fromLatin1(slot.stem)] = hand_made(slot.side, colour(i));
        box.write(QStringLiteral("app.iconset/%1.png").arg(QLatin1String(slot.stem)),
                  test::qt_encode(made[QString::fromLatin1(slot.stem)], "PNG"));
    }
    const CliRun combined =
        convert({QStringLiteral("--combine"), QStringLiteral("-f"), QStringLiteral("icns"),
                 box.file(QStringLiteral("app.iconset")), QStringLiteral("-o"),
                 box.file(QStringLiteral("out"))});
    ASSERT_EQ(combined.exit_code, 0) << combined.err.toStdString();
    // Each entry from the picture of its own name, none resampled.
    for (const Slot& slot : kIconsetSlots)
        EXPECT_TRUE(combined.err.contains(QStringLiteral("%1 (%2 px) <- %1.png, as it is\n")
                                              .arg(QLatin1String(slot.stem))
                                              .arg(slot.side)))
            << slot.stem << "\n"
            << combined.err.toStdString();

    // With a folder as the only source, the icon takes the folder's name without .iconset.
    const QString icns = box.file(QStringLiteral("out/app.icns"));
    std::vector<test::IcnsBlock> blocks;
    // The macro wraps its statement in a block of its own, so blocks has to be declared before it
    // to be usable afterwards.
    ASSERT_NO_THROW(blocks = test::parse_icns(test::read_file(icns)));
    QStringList types;
    for (const test::IcnsBlock& block : blocks) types << QString::fromLatin1(block.type);
    // Twelve blocks for ten pictures: is32 and il32 hold colour only, and their alpha follows in
    // the masks s8mk and l8mk. The comparison fixes the order of the blocks too, which is not the
    // order of kIconsetSlots.
    EXPECT_EQ(types.join(u' ').toStdString(),
              "is32 s8mk il32 l8mk ic11 ic12 ic07 ic13 ic08 ic14 ic09 ic10");

    const CliRun taken_apart = convert({QStringLiteral("--all-entries"), icns, QStringLiteral("-o"),
                                        box.file(QStringLiteral("back"))});
    ASSERT_EQ(taken_apart.exit_code, 0) << taken_apart.err.toStdString();
    // The entries land in a folder named after the icon, inside the one given with -o. Exactly ten
    // files may be there, so an alpha mask written out as a picture of its own would fail here.
    const QDir back(box.file(QStringLiteral("back/app.iconset")));
    EXPECT_EQ(back.entryList(QDir::Files).size(), 10) << back.entryList().join(u' ').toStdString();
    for (const auto& [stem, picture] : made)
        EXPECT_EQ(test::max_channel_difference(decoded(back.filePath(stem + ".png")), picture), 0)
            << stem.toStdString();

    // libicns knows the older kinds and the large non-retina PNG blocks.
    const QString extracted = box.file(QStringLiteral("icns2png"));
    QDir().mkpath(extracted);
    run_tool(QStringLiteral("icns2png"),
             {QStringLiteral("-x"), QStringLiteral("-o"), extracted, icns});
    // icns2png names its files by width, height and depth, not by .iconset name, hence this table.
    // The stems must be keys of made: indexing the map with an unknown one would insert a null
    // picture and compare against that.
    const std::map<QString, QString> by_name = {{"app_16x16x32.png", "icon_16x16"},
                                                {"app_32x32x32.png", "icon_32x32"},
                                                {"app_256x256x32.png", "icon_256x256"},
                                                {"app_512x512x32.png", "icon_512x512"}};
    for (const auto& [name, stem] : by_name) {
        const QString path = QDir(extracted).filePath(name);
        ASSERT_TRUE(QFileInfo::exists(path)) << name.toStdString() << " (needs icnsutils)";
        EXPECT_EQ(test::max_channel_difference(decoded(path), made[stem]), 0) << name.toStdString();
    }
}

TEST(IconSets, IcoSizesFromTheirOwnFilesComeBackPixelForPixel) {
    Sandbox box;
    // Ascending order matters: the icotool check below takes the position in this array as the
    // entry's number in the ICO.
    const int sides[] = {16, 24, 32, 48, 64, 96, 128, 256};
    QStringList sources;
    std::map<int, QImage> made;
    for (int i = 0; i < 8; ++i) {
        made[sides[i]] = hand_made(sides[i], colour(i));
        // Any names: the sizes are read from the pictures.
        sources << box.write(QStringLiteral("drawn/size %1.png").arg(sides[i]),
                             test::qt_encode(made[sides[i]], "PNG"));
    }
    const CliRun combined = convert(QStringList{QStringLiteral("--combine"), QStringLiteral("-o"),
                                                box.file(QStringLiteral("app.ico"))} +
                                    sources);
    ASSERT_EQ(combined.exit_code, 0) << combined.err.toStdString();
    const QString ico = box.file(QStringLiteral("app.ico"));

    // Without -o the entries go to app.iconset beside app.ico.
    const CliRun taken_apart = convert({QStringLiteral("--all-entries"), ico});
    ASSERT_EQ(taken_apart.exit_code, 0) << taken_apart.err.toStdString();
    for (int side : sides)
        EXPECT_EQ(test::max_channel_difference(
                      decoded(box.file(QStringLiteral("app.iconset/icon_%1x%1.png").arg(side))),
                      made[side]),
                  0)
            << side;

    const QString extracted = box.file(QStringLiteral("icotool"));
    QDir().mkpath(extracted);
    run_tool(QStringLiteral("icotool"),
             {QStringLiteral("-x"), QStringLiteral("-o"), extracted, ico});
    // icotool counts entries from 1, so sides[0] is expected as app_1_16x16x32.png and sides[7] as
    // app_8_256x256x32.png. A wrong order in the directory shows up as a missing file.
    for (int i = 0; i < 8; ++i) {
        const QString path = QDir(extracted).filePath(
            QStringLiteral("app_%1_%2x%2x32.png").arg(i + 1).arg(sides[i]));
        ASSERT_TRUE(QFileInfo::exists(path)) << path.toStdString() << " (needs icoutils)";
        EXPECT_EQ(test::max_channel_difference(decoded(path), made[sides[i]]), 0) << sides[i];
    }
}

// 16 and 48 hand-drawn, 256 for the rest: the exact size as it is, else the smallest larger
// one resampled; a vector drawn at every size it is chosen for.
TEST(IconSets, EachEntryComesFromTheSourceOfItsSizeElseTheSmallestLarger) {
    Sandbox box;
    const QString s16 =
        box.write(QStringLiteral("s16.png"), test::qt_encode(hand_made(16, colour(0)), "PNG"));
    const QString s48 =
        box.write(QStringLiteral("s48.png"), test::qt_encode(hand_made(48, colour(1)), "PNG"));
    // Not square: padded, as a single source is.
    const QString s256 = box.write(QStringLiteral("s256.png"),
                                   test::qt_encode(test::gradient_image(256, 200, 255), "PNG"));
    // With neither -f nor -o, the result is an ICO beside the first source and named after it,
    // s16.ico. For 24 the candidates are 48 and 256, and the smaller wins; for 64 only 256 is
    // large enough. The 256 x 200 picture counts as 256, its longer side, and so is taken as it is
    // for that entry.
    const CliRun run = convert({QStringLiteral("--combine"), s16, s48, s256});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("3 sources -> %1\n"
                                                "  16x16 <- s16.png, as it is\n"
                                                "  24x24 <- s48.png, resampled from 48x48\n"
                                                "  32x32 <- s48.png, resampled from 48x48\n"
                                                "  48x48 <- s48.png, as it is\n"
                                                "  64x64 <- s256.png, resampled from 256x200\n"
                                                "  96x96 <- s256.png, resampled from 256x200\n"
                                                "  128x128 <- s256.png, resampled from 256x200\n"
                                                "  256x256 <- s256.png, as it is\n")
                                     .arg(box.file(QStringLiteral("s16.ico")))))
        << run.err.toStdString();
    test::IconDir dir;
    ASSERT_NO_THROW(dir =
                        test::parse_icon_dir(test::read_file(box.file(QStringLiteral("s16.ico")))));
    ASSERT_EQ(dir.entries.size(), 8u);
    const QImage entry256 = test::qt_decode(dir.entries[7].block);
    // The 56 missing rows are split evenly, 28 above and 28 below, so row 0 is padding and the
    // picture starts at row 28. Copying from there must return the source unchanged.
    EXPECT_EQ(qAlpha(entry256.pixel(0, 0)), 0);  // padding above the 256 x 200 picture
    EXPECT_EQ(test::max_channel_difference(entry256.copy(0, 28, 256, 200),
                                           test::gradient_image(256, 200, 255)),
              0);

    // --sizes picks the entries; a vector takes every size no raster has exactly.
    const QString svg =
        box.write(QStringLiteral("logo.svg"),
                  "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>"
                  "<rect width='100' height='100' fill='#0a0'/></svg>");
    // At 16 the raster has the exact size and beats the vector. At 32 and 64 it would have to be
    // enlarged, so the SVG is drawn instead, although its declared size is 100.
    const CliRun with_vector =
        convert({QStringLiteral("--combine"), QStringLiteral("-f"), QStringLiteral("cur"),
                 QStringLiteral("--sizes"), QStringLiteral("16,32,64"), s16, svg});
    ASSERT_EQ(with_vector.exit_code, 0) << with_vector.err.toStdString();
    EXPECT_TRUE(
        with_vector.err.contains(QStringLiteral("  16x16 <- s16.png, as it is\n"
                                                "  32x32 <- logo.svg, drawn at this size\n"
                                                "  64x64 <- logo.svg, drawn at this size\n")))
        << with_vector.err.toStdString();
}

// Written into the folder it is made of, the icon is not one of its sources the next time.
TEST(IconSets, AnIconInItsOwnFolderIsNotReadBack) {
    Sandbox box;
    box.write(QStringLiteral("set/a.png"), test::qt_encode(hand_made(16, colour(0)), "PNG"));
    box.write(QStringLiteral("set/b.png"), test::qt_encode(hand_made(48, colour(1)), "PNG"));
    const QString folder = box.file(QStringLiteral("set"));
    // The first run leaves set.ico among the sources; the second must still count 2, not 3, and
    // must be able to write over the icon already there.
    for (int run = 0; run < 2; ++run) {
        const CliRun combined =
            convert({QStringLiteral("--combine"), folder, QStringLiteral("-o"), folder});
        ASSERT_EQ(combined.exit_code, 0) << combined.err.toStdString();
        EXPECT_TRUE(combined.err.startsWith(
            QStringLiteral("2 sources -> %1\n").arg(box.file(QStringLiteral("set/set.ico")))))
            << "run " << run << ": " << combined.err.toStdString();
    }
}

TEST(IconSets, ADamagedEntryFailsAloneWithItsReason) {
    Sandbox box;
    // PNG entries are asked for so that the 32 entry is sure to be a PNG stream, which the damage
    // below relies on.
    const QString source =
        box.write(QStringLiteral("a.png"), test::qt_encode(hand_made(64, colour(3)), "PNG"));
    ASSERT_EQ(convert({source, QStringLiteral("--ico-entries"), QStringLiteral("png"),
                       QStringLiteral("--sizes"), QStringLiteral("16,32,48")})
                  .exit_code,
              0);
    const QString ico = box.file(QStringLiteral("a.ico"));
    QByteArray bytes = test::read_file(ico);
    const test::IconDir dir = test::parse_icon_dir(bytes);
    // The 32 entry's PNG loses its image data.
    const test::IconDirEntry& broken = dir.entries[1];
    // The signature and IHDR chunk (33 bytes) and the closing IEND chunk (12 bytes) survive, so
    // the entry still announces itself as a PNG of its size and fails only when its pixels are
    // decoded. The filler is as long as what it replaces, which keeps the offsets of the other
    // entries right. The entry must be longer than 60 bytes.
    bytes.replace(qsizetype(broken.offset) + 40, qsizetype(broken.size) - 60,
                  QByteArray(qsizetype(broken.size) - 60, '\x55'));
    box.write(QStringLiteral("a.ico"), bytes);

    const CliRun run = convert({QStringLiteral("--all-entries"), ico});
    // One bad entry makes the exit code 1 even though the other two were written.
    EXPECT_EQ(run.exit_code, 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("%1: entry icon_32x32: cannot decode").arg(ico)))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("(the other entries, 2, were written to %1)")
                                     .arg(box.file(QStringLiteral("a.iconset")))))
        << run.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(box.file(QStringLiteral("a.iconset/icon_16x16.png"))));
    EXPECT_TRUE(QFileInfo::exists(box.file(QStringLiteral("a.iconset/icon_48x48.png"))));
    EXPECT_FALSE(QFileInfo::exists(box.file(QStringLiteral("a.iconset/icon_32x32.png"))));
    // Hidden files are counted as well, so a temporary file left from the failed entry would show.
    EXPECT_EQ(
        QDir(box.file(QStringLiteral("a.iconset"))).entryList(QDir::Files | QDir::Hidden).size(),
        2);
}

TEST(IconSets, TheHotSpotReachesEveryCursorEntryScaled) {
    Sandbox box;
    const QString source =
        box.write(QStringLiteral("p.png"), test::qt_encode(hand_made(128, colour(4)), "PNG"));
    const CliRun run =
        convert({source, QStringLiteral("-f"), QStringLiteral("cur"), QStringLiteral("--hotspot"),
                 QStringLiteral("127,10"), QStringLiteral("--sizes"), QStringLiteral("32,128")});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    const test::IconDir dir =
        test::parse_icon_dir(test::read_file(box.file(QStringLiteral("p.cur"))));
    ASSERT_EQ(dir.entries.size(), 2u);
    // 127 * 32 / 128 is 31.75 and 10 * 32 / 128 is 2.5; both are cut down, not rounded. Rounding
    // would put x at 32, outside a picture whose last column is 31. In a CUR directory entry the
    // words at 4 and 6 are the hot spot's x and y.
    EXPECT_EQ(dir.entries[0].word_at_4, 31u);
    EXPECT_EQ(dir.entries[0].word_at_6, 2u);
    EXPECT_EQ(dir.entries[1].word_at_4, 127u);
    EXPECT_EQ(dir.entries[1].word_at_6, 10u);
}

struct UsageCase {
    // Becomes part of the test's name, so it must be unique among the cases and made of letters
    // and digits only.
    const char* name;
    QStringList arguments;
    // Without the leading program name and the closing hint about --help, which the test adds
    // before it compares the whole of stderr.
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// UsageCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class IconSetUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(IconSetUsage, IsRefusedBeforeAnythingIsRead) {
    Sandbox box;
    box.write(QStringLiteral("a.png"), test::qt_encode(hand_made(16, colour(0)), "PNG"));
    const CliRun run = convert(GetParam().arguments, box.path());
    // Exit code 2 marks a command line that was refused, as against 1 for a conversion that
    // failed. The picture itself is a good one, so only the arguments can be the cause.
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err.toStdString(), std::string("tessavo-convert: ") + GetParam().message +
                                         "\nTry 'tessavo-convert --help'.\n");
    // Only a.png may be there afterwards: a refused command leaves no output file or folder beside
    // it.
    EXPECT_EQ(QDir(box.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
}

// The arguments name a.png without a folder and so depend on the test running in its sandbox. The
// first case gives no -f, which makes the output ICO by default, as its message says.
INSTANTIATE_TEST_SUITE_P(
    Cases, IconSetUsage,
    ::testing::Values(
        UsageCase{"HotSpotOnAnIco",
                  {"a.png", "--hotspot", "1,2"},
                  "--hotspot applies to CUR output, not ICO"},
        UsageCase{"HotSpotNotAPair",
                  {"a.png", "-f", "cur", "--hotspot", "1"},
                  "hot spot must be X,Y with whole numbers from 0 to 65535, not \"1\""},
        UsageCase{"EntryKindUnknown",
                  {"a.png", "--ico-entries", "jpeg"},
                  "--ico-entries must be mixed, png or bmp, not \"jpeg\""},
        UsageCase{"EntryKindOnAnIcns",
                  {"a.png", "-f", "icns", "--ico-entries", "png"},
                  "--ico-entries applies to ICO output, not ICNS"},
        UsageCase{"CombineIntoAPng",
                  {"--combine", "-f", "png", "a.png"},
                  "--combine makes ICO, ICNS or CUR icons, not PNG"},
        UsageCase{"CombineOneSize",
                  {"--combine", "--single-size", "a.png"},
                  "--combine cannot be used with --single-size"},
        UsageCase{
            "EntriesAsJpeg",
            {"--all-entries", "-f", "jpg", "a.png"},
            "--all-entries writes PNG, WebP, TIFF or AVIF, which keep transparency, not JPG"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tessavo
