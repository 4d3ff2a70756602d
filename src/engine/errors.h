#pragma once

#include <stdexcept>

#include <QString>

namespace tessavo {

// Thrown once where a failure is detected; the message names the file and the step. The
// message is kept as it was given: a file name that is not UTF-8 (see file_names.h) would
// not survive a round trip through what().
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    QString message() const { return message_; }

private:
    QString message_;
};

}  // namespace tessavo
