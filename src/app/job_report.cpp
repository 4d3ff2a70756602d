#include "app/job_report.h"

#include "app/reasons_zh.h"
#include "engine/formats.h"
#include "engine/path_parts.h"

namespace tessavo {

namespace {
// Names longer than this are cut in the middle, so that the count before the name and the
// hint after it stay within the status line of the narrow settings pane.
constexpr qsizetype LONGEST_SHOWN_NAME = 24;

QString shortened(const QString& name) {
    if (name.size() <= LONGEST_SHOWN_NAME) return name;
    qsizetype tail = LONGEST_SHOWN_NAME / 2;  // keeps the extension in view
    qsizetype head = LONGEST_SHOWN_NAME - tail - 1;
    // Never half a character outside the basic plane.
    if (name[head - 1].isHighSurrogate()) --head;
    if (name[name.size() - tail].isLowSurrogate()) --tail;
    return name.left(head) + QChar(0x2026) + name.right(tail);
}
}  // namespace

QString collision_hint(int groups, bool overwrite) {
    return (overwrite ? QStringLiteral("%1 组输出重名，后者覆盖前者")
                      : QStringLiteral("%1 组输出重名，不覆盖时只保留先写入的"))
        .arg(groups);
}

QString progress_status(int done, int total, const QString& source, int collision_groups) {
    QString text = QStringLiteral("转换中... %1/%2").arg(done).arg(total);
    if (!source.isEmpty()) text += u' ' + shortened(last_path_component(source));
    if (collision_groups > 0) text += QStringLiteral("（%1 组输出重名）").arg(collision_groups);
    return text;
}

QString cancelled_result(const QString& result_text) {
    return result_text + QStringLiteral("（已取消）");
}

QString result_details(const std::vector<FileOutcome>& failures,
                       const std::vector<QStringList>& collisions, const QString& format,
                       bool overwrite, const QStringList& trashed) {
    QStringList lines;
    if (!failures.empty()) {
        lines << QStringLiteral("失败 %1 个：").arg(failures.size());
        for (const FileOutcome& failure : failures) {
            // The job's reasons name their file; one that does not is prefixed with it.
            lines << chinese_reason(failure.error.naming(failure.source));
        }
    }
    if (!collisions.empty()) {
        if (!lines.isEmpty()) lines << QString();
        lines << QStringLiteral("%1：").arg(collision_hint(int(collisions.size()), overwrite));
        for (const QStringList& group : collisions) {
            const QString output = path_stem(group.first()) + u'.' + format.toLower();
            lines << group.join(QStringLiteral("、")) + QStringLiteral(" → ") + output;
        }
    }
    if (!trashed.isEmpty()) {
        if (!lines.isEmpty()) lines << QString();
        lines << QStringLiteral("%1 个源文件被输出替换，已移到回收站：").arg(trashed.size());
        lines << trashed;
    }
    return lines.join(u'\n');
}

}  // namespace tessavo
