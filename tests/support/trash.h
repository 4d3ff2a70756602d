#pragma once

#include <QByteArray>
#include <QString>

namespace tessavo::test {

// Points the desktop trash into `home` for the life of the object: $HOME and $XDG_DATA_HOME
// name folders there, so Qt's moveToTrash fills "<home>/data/Trash". With `blocked`, a file
// stands where the trash folder would be made, so that no trash is available.
class TrashInSandbox {
public:
    explicit TrashInSandbox(const QString& home, bool blocked = false);
    ~TrashInSandbox();
    TrashInSandbox(const TrashInSandbox&) = delete;
    TrashInSandbox& operator=(const TrashInSandbox&) = delete;

    // The path a file named `name` takes in the trash.
    QString trashed(const QString& name) const;

private:
    QString files_;
    QByteArray home_, data_home_;
    bool had_data_home_;
};

}  // namespace tessavo::test
