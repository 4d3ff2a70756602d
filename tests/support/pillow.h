#pragma once
// Pillow as an independent reader of the icon files we lay out ourselves. It needs Debian's
// python3 with python3-pil; a missing one fails the test with that message.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace tessavo::test {

// For each file, one line: the format Pillow found, then for every size it lists
// "listed:decoded" (e.g. "ICNS 16x16x1:16x16 16x16x2:32x32"), each size loaded in turn.
// On failure, the reader's error output.
inline QString pillow_sizes(const QStringList& paths) {
    static const char* const script = R"(
import sys
from PIL import Image
for path in sys.argv[1:]:
    im = Image.open(path)
    found = []
    for size in sorted(im.info["sizes"]):
        im.size = size
        im.load()
        found.append("x".join(map(str, size)) + ":" + "x".join(map(str, im.size)))
    print(im.format, " ".join(found))
)";
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{QStringLiteral("-c"), QString::fromLatin1(script)} + paths);
    if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("python3 did not run: %1 (the tests need python3-pil)")
            .arg(python.errorString());
    if (python.exitCode() != 0)
        return QString::fromUtf8(python.readAllStandardError()) +
               QStringLiteral(" (the tests need python3-pil)");
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

}  // namespace tessavo::test
