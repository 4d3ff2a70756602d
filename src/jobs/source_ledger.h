#pragma once

#include <mutex>

#include <QHash>
#include <QString>
#include <QStringList>

namespace tessavo {

// The sources of one job, known by the file they name, and what the job's outputs have done
// to them. An output may land on a source: the source itself (a PNG converted to PNG in
// place) or another source of the job (b.jpg -> b.png beside b.png). Such a source is moved
// to the desktop trash first, when asked and when a trash is available, and a source that
// is converted after that is read from the trash, so no picture of the user's is lost.
// Without a trash, an output that would replace another source is not written (that file
// fails, and the other source converts from itself); a source converted onto its own name
// is replaced, as the user chose. Thread-safe.
class SourceLedger {
public:
    SourceLedger(const QStringList& sources, bool use_trash);

    // The identity of a file for this ledger: its path with every link resolved; empty
    // when nothing is there.
    QString identity(const QString& path) const;

    // The identity of a source given to the constructor; empty when it was missing.
    QString source_identity(const QString& source) const;

    // Whether `path` names one of the job's sources that no output has replaced yet.
    bool is_intact_source(const QString& path) const;

    // Where `source`'s original content is now: its own path, or its place in the trash.
    // Throws Error when an output of this job replaced it without a copy in the trash.
    QString readable_path(const QString& source) const;

    // What before_replacing did to the file at an output path.
    struct Replacement {
        QString output;
        QString identity;    // empty when no intact source stood there
        QString trash_path;  // where that source went; empty when it is being replaced
        bool trashed() const { return !trash_path.isEmpty(); }
    };

    // Called when the new bytes for `output` are ready, just before they replace what is
    // there. An intact source at `output` is moved to the trash (when asked and possible) or,
    // when it is `by_source` itself, noted as replaced by its own output. Throws Error when
    // the output would replace another source of the job that no trash keeps.
    Replacement before_replacing(const QString& output, const QString& by_source);

    // Undoes before_replacing when writing the output failed: the source comes back from
    // the trash, or counts as intact again.
    void writing_failed(const Replacement& replacement);

private:
    struct Fate {
        QString trash_path;   // where it went; empty when it was replaced without a copy
        QString replaced_by;  // the source whose output took its place
    };

    bool use_trash_;
    mutable std::mutex lock_;
    // Folder as given -> its real path: a job's files share a few folders, and resolving
    // one costs a system call per component.
    mutable std::mutex folders_lock_;
    mutable QHash<QString, QString> real_folders_;
    QHash<QString, QString> identity_of_;  // source path as given -> identity
    QHash<QString, QString> sources_;      // identity of every source -> its first path given
    QHash<QString, Fate> fates_;           // identity -> what an output did to it
};

}  // namespace tessavo
