/*
 * Compiles a small LC_NUMERIC definition with localedef into the object's temporary folder, then
 * points LOCPATH there and switches this process to it. Previous settings are saved before the
 * switch for the destructor to put back. A failed step records its reason and leaves ok() false.
 */
#include "support/decimal_comma.h"

#include <clocale>
#include <cstdlib>

#include <QFile>
#include <QProcess>

namespace tessavo::test {

namespace {
// Serves both as the folder localedef writes and as the locale name looked up under LOCPATH.
constexpr char NAME[] = "tessavo_comma";
}

DecimalCommaLocale::DecimalCommaLocale() {
    const QString source = dir_.filePath(QStringLiteral("numeric.src"));
    QFile file(source);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write("LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\ngrouping "
                   "3;3\nEND LC_NUMERIC\n") < 0) {
        error_ = QStringLiteral("cannot write the locale source");
        return;
    }
    // Flushes the text to disk before localedef reads it.
    file.close();
    // Only LC_NUMERIC is defined; -c writes the locale despite the other categories missing.
    QProcess localedef;
    localedef.start(QStringLiteral("localedef"),
                    {QStringLiteral("-c"), QStringLiteral("-i"), source, QStringLiteral("-f"),
                     QStringLiteral("ANSI_X3.4-1968"), dir_.filePath(QLatin1String(NAME))});
    // The compiled LC_NUMERIC file decides success; the exit code is not consulted.
    if (!localedef.waitForFinished(60000) ||
        !QFile::exists(dir_.filePath(QLatin1String(NAME)) + QStringLiteral("/LC_NUMERIC"))) {
        error_ = QStringLiteral("localedef failed: ") +
                 QString::fromLocal8Bit(localedef.readAllStandardError());
        return;
    }
    had_locpath_ = qEnvironmentVariableIsSet("LOCPATH");
    previous_locpath_ = qgetenv("LOCPATH");
    // A null locale only queries the current name, which must be copied before the next setlocale
    // call can overwrite it.
    previous_ = std::setlocale(LC_NUMERIC, nullptr);
    qputenv("LOCPATH", QFile::encodeName(dir_.path()));
    if (!std::setlocale(LC_NUMERIC, NAME)) {
        error_ = QStringLiteral("setlocale refused the built locale");
        return;
    }
    ok_ = true;
}

DecimalCommaLocale::~DecimalCommaLocale() {
    if (!previous_.isEmpty()) std::setlocale(LC_NUMERIC, previous_.constData());
    if (had_locpath_)
        qputenv("LOCPATH", previous_locpath_);
    else
        qunsetenv("LOCPATH");
}

QProcessEnvironment DecimalCommaLocale::environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LOCPATH"), dir_.path());
    // LC_ALL would override LC_NUMERIC in the child.
    environment.remove(QStringLiteral("LC_ALL"));
    environment.insert(QStringLiteral("LC_NUMERIC"), QLatin1String(NAME));
    return environment;
}

}  // namespace tessavo::test
