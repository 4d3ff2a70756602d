#pragma once

#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace tessavo::test {

// A locale whose decimal point is a comma, as many users have, built with localedef into a
// temporary folder. While the object lives, this process formats numbers by it (LC_NUMERIC);
// `environment()` selects it for a child process.
class DecimalCommaLocale {
public:
    DecimalCommaLocale();
    ~DecimalCommaLocale();
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

    // False when the locale could not be built or chosen; the reason is in `error()`.
    bool ok() const { return ok_; }
    QString error() const { return error_; }
    QProcessEnvironment environment() const;

private:
    QTemporaryDir dir_;
    QByteArray previous_;
    QByteArray previous_locpath_;
    bool had_locpath_ = false;
    bool ok_ = false;
    QString error_;
};

}  // namespace tessavo::test
