// A profiled photo comes out in sRGB whichever way it is turned: each EXIF orientation
// against LittleCMS's conversion (through Pillow's ImageCms) of the same file, turned by
// Pillow.

#include <gtest/gtest.h>

#include <QColorSpace>
#include <QImage>
#include <QProcess>

#include "engine/load_image.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

// Writes, in the folder `argv[1]`, a 48 x 32 picture of saturated colours tagged with the
// profile in `argv[2]` once for each orientation, as JPEG ("o1.jpg" ... "o8.jpg", chroma at
// full resolution so that no upsampling differs between decoders) and TIFF ("o1.tif" ...),
// and each file's expected picture as Pillow decodes it, turned upright and converted to
// sRGB by LittleCMS ("o1.jpg.png" ...).
constexpr const char* kMakeFixtures = R"(
import io, os, sys
from PIL import Image, ImageCms, ImageOps
folder, profile = sys.argv[1], open(sys.argv[2], "rb").read()
picture = Image.new("RGB", (48, 32))
picture.putdata([(255 * (x % 12 < 6), x * 5, y * 8) if y < 16 else (y * 8, 255 - x * 5, 255 * (x % 8 < 4))
                 for y in range(32) for x in range(48)])
to_srgb = ImageCms.buildTransform(ImageCms.ImageCmsProfile(io.BytesIO(profile)),
                                  ImageCms.createProfile("sRGB"), "RGB", "RGB",
                                  ImageCms.Intent.RELATIVE_COLORIMETRIC)
for orientation in range(1, 9):
    exif = Image.Exif()
    exif[0x0112] = orientation
    name = os.path.join(folder, "o%d" % orientation)
    picture.save(name + ".jpg", quality=100, subsampling=0, icc_profile=profile, exif=exif)
    picture.save(name + ".tif", icc_profile=profile, tiffinfo={0x0112: orientation})
    for kind in (".jpg", ".tif"):
        upright = ImageOps.exif_transpose(Image.open(name + kind).convert("RGB"))
        ImageCms.applyTransform(upright, to_srgb).save(name + kind + ".png")
)";

struct ProfileCase {
    const char* name;
    QColorSpace::NamedColorSpace space;
};

void PrintTo(const ProfileCase& c, std::ostream* os) {
    *os << c.name;
}

class ProfileSurvivesOrientation : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileSurvivesOrientation, EveryOrientationMatchesLittleCms) {
    test::Sandbox box;
    const QString profile =
        box.write(QStringLiteral("profile.icc"), QColorSpace(GetParam().space).iccProfile());
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromLatin1(kMakeFixtures), box.path(), profile});
    ASSERT_TRUE(python.waitForFinished(60000) && python.exitCode() == 0)
        << "the fixtures need python3-pil: " << python.readAllStandardError().toStdString();

    // The profile matters: its numbers taken as sRGB are far from their conversion.
    QImage untagged(box.file(QStringLiteral("o1.jpg")));
    untagged.setColorSpace(QColorSpace());
    ASSERT_GT(test::max_channel_difference(untagged.convertToFormat(QImage::Format_ARGB32),
                                           QImage(box.file(QStringLiteral("o1.jpg.png")))),
              20);

    for (int orientation = 1; orientation <= 8; ++orientation) {
        for (const char* kind : {"jpg", "tif"}) {
            SCOPED_TRACE(testing::Message() << "orientation " << orientation << ", " << kind);
            const QString path =
                box.file(QStringLiteral("o%1.%2").arg(orientation).arg(QLatin1String(kind)));
            const QImage expected(path + QStringLiteral(".png"));
            ASSERT_FALSE(expected.isNull());
            const QImage opened = open_for_conversion(path, QStringLiteral("PNG"));
            EXPECT_FALSE(opened.colorSpace().isValid());
            // Qt and LittleCMS round differently, by a level or two.
            EXPECT_LE(test::max_channel_difference(opened, expected), 3);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, ProfileSurvivesOrientation,
                         ::testing::Values(ProfileCase{"AdobeRgb", QColorSpace::AdobeRgb},
                                           ProfileCase{"DisplayP3", QColorSpace::DisplayP3}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tessavo
