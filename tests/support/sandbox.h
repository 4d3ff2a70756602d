#pragma once

#include <initializer_list>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace tessavo::test {

// A temporary folder removed at the end of the test, with helpers to build nested trees.
class Sandbox {
public:
    Sandbox();
    QString path() const { return dir_.path(); }
    QString file(const QString& relative) const;  // absolute path of relative
    QString write(const QString& relative, const QByteArray& bytes) const;  // creates parents
    QString mkdir(const QString& relative) const;
    // Creates each path: names ending in "/" are folders, the rest small files.
    void tree(std::initializer_list<const char*> paths) const;

private:
    QTemporaryDir dir_;
};

}  // namespace tessavo::test
