// The output folder rules both front ends share.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "engine/errors.h"
#include "jobs/output_paths.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

using test::Sandbox;

TEST(OutputFolder, DefaultsBesideTheSourceOrIntoTheFolder) {
    EXPECT_EQ(default_output_folder(QStringLiteral("D:/pics/a.png"), false),
              QStringLiteral("D:/pics"));
    EXPECT_EQ(default_output_folder(QStringLiteral("/pics/in"), true), QStringLiteral("/pics/in"));
    // A bare file name has no folder part, so the result is empty. make_output_folder turns such
    // an empty folder into an error that names the source.
    EXPECT_EQ(default_output_folder(QStringLiteral("a.png"), false), QString());
    // The backslash is part of the file name here and not a separator, so the folder is /x.
    EXPECT_EQ(default_output_folder(QStringLiteral("/x/a\\b.png"), false), QStringLiteral("/x"));
}

TEST(OutputFolder, IsMadeWithItsParentsOrFailsWithTheReason) {
    Sandbox box;
    const QString deep = box.file(QStringLiteral("out/deeper/deepest"));
    make_output_folder(deep, QStringLiteral("a.png"));
    EXPECT_TRUE(QFileInfo(deep).isDir());
    make_output_folder(deep, QStringLiteral("a.png"));  // existing: no error

    try {
        make_output_folder(QString(), QStringLiteral("a.png"));
        // Reached only if the call above did not throw; without it, a silently accepted folder
        // would let the test pass.
        ADD_FAILURE() << "an empty output folder was accepted";
    } catch (const Error& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("the source \"a.png\" names no folder")))
            << e.what();
    }
    const QString file = box.write(QStringLiteral("taken"), "x");
    // A regular file blocks both paths: the first is the file itself, the second would need it as
    // a parent folder. Neither depends on permissions, so the test also holds for root.
    for (const QString& blocked : {file, file + QStringLiteral("/below")}) {
        try {
            make_output_folder(blocked, QStringLiteral("a.png"));
            ADD_FAILURE() << "made " << blocked.toStdString();
        } catch (const Error& e) {
            EXPECT_TRUE(e.message().startsWith(
                QStringLiteral("Cannot create the output folder \"%1\": ").arg(blocked)))
                << e.what();
        }
    }
}

}  // namespace
}  // namespace tessavo
