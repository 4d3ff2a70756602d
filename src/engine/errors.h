#pragma once

#include <stdexcept>

#include <QString>

namespace tessavo {

// Thrown once where a failure is detected; the message names the file and the step.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

}  // namespace tessavo
