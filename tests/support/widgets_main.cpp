// Image plugins and fonts need a Qt application object; tests run offscreen.
//
// The offscreen platform's own screen (800 x 600) is smaller than the window's first size.
// Tests get two screens instead: a common desktop one, where windows open, and beside it a
// high-density one of two screen pixels per pixel, for the window drawn at that scale.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryFile>

int main(int argc, char** argv) {
    QTemporaryFile screens(QDir::tempPath() + QStringLiteral("/tessavo-screens-XXXXXX.json"));
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen") {
        if (screens.open()) {
            screens.write(R"({"screens": [
                {"name": "desktop", "x": 0, "y": 0, "width": 1920, "height": 1080, "dpr": 1},
                {"name": "hidpi", "x": 1920, "y": 0, "width": 960, "height": 600, "dpr": 2}]})");
            screens.flush();
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screens.fileName().toLocal8Bit());
        } else {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
