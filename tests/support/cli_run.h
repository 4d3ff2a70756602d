#pragma once
// tessavo-convert run as a user would: its exit code and what it printed.

#include <QProcess>
#include <QString>

namespace tessavo::test {

struct CliRun {
    int exit_code = -1;
    QString out, err;
    QString last_line() const { return out.trimmed().split(u'\n').last(); }
};

// Waits for `process` (given `input` on its standard input) and collects what it printed; a
// process ended by a signal has exit code -1.
inline CliRun finish(QProcess& process, const QByteArray& input = QByteArray()) {
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

}  // namespace tessavo::test
