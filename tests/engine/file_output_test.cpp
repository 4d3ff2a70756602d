// Writing outputs: what a killed earlier run may have left is cleared, and nothing else.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "engine/errors.h"
#include "engine/file_output.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

// Moves a file's modification time `seconds` into the past. A failed ASSERT here leaves only this
// helper; the calling test is marked failed but runs on.
void age(const QString& path, int seconds) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-seconds),
                                 QFileDevice::FileModificationTime));
}

TEST(FileOutput, AKilledRunsTemporaryNamesAreRemovedOthersStay) {
    test::Sandbox box;
    const QString dir = box.mkdir("out");
    // `stale` and `fresh` have names of the same form, eight hex digits between ".tsv" and
    // ".part", so only age separates them. `not_ours` has eight characters too, but not all are
    // hex digits.
    const QString stale = box.write("out/.tsv0123abcd.part", "left by a KILL");
    const QString fresh = box.write("out/.tsv89abcdef.part", "another run is writing it");
    const QString not_ours = box.write("out/.tsvnotours1.part", "a user's file");
    const QString users = box.write("out/notes.part", "a user's file");
    // `fresh` is left out and keeps the time of its writing just now.
    for (const QString& path : {stale, not_ours, users}) age(path, 3600);

    // Writing an output is what triggers the clearing, in the folder it writes to.
    write_file_atomically(dir + QStringLiteral("/a.png"), "new");

    EXPECT_FALSE(QFile::exists(stale));
    for (const QString& path : {fresh, not_ours, users})
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    EXPECT_EQ(test::read_file(dir + QStringLiteral("/a.png")), "new");
}

TEST(FileOutput, AFolderInTheWayIsAnErrorAndStays) {
    test::Sandbox box;
    const QString folder = box.mkdir("taken.png");
    EXPECT_THROW(write_file_atomically(folder, "new"), Error);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // Hidden entries are listed as well, since a temporary file left by the failed write would
    // start with a dot.
    EXPECT_EQ(QDir(box.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("taken.png")});
}

}  // namespace
}  // namespace tessavo
