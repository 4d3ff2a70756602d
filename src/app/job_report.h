#pragma once
// The window's texts about a running job and its result: the progress line, the hint about
// sources that share an output, and the details offered by the result box. Pure functions,
// callable from the worker thread.

#include <vector>

#include <QString>
#include <QStringList>

#include "jobs/job_types.h"

namespace tessavo {

// What happens to `groups` groups of sources that share an output file: with overwrite on,
// each is written in turn and the last one stays; with it off, the first one written (or a
// file there before) stays.
QString collision_hint(int groups, bool overwrite);

// "转换中... {done}/{total} {file name}", without the name before the first file; a long
// name is shortened in its middle. When some sources share an output, followed by
// "（{groups} 组输出重名）", which the result details explain.
QString progress_status(int done, int total, const QString& source, int collision_groups);

// The result text of a job stopped before its last file.
QString cancelled_result(const QString& result_text);

// The failed files, each with its reason (in Chinese where the window knows it), then the
// groups of sources that share an output file (in scan order) with that file's name under
// the collision hint, then the sources that outputs replaced and that went to the trash.
// Empty when there is none of these.
QString result_details(const std::vector<FileOutcome>& failures,
                       const std::vector<QStringList>& collisions, const QString& format,
                       bool overwrite, const QStringList& trashed = {});

}  // namespace tessavo
