#include "jobs/run_job.h"

#include <chrono>
#include <cstdio>

#include <QDir>

#include "engine/errors.h"
#include "jobs/convert_file.h"
#include "jobs/find_images.h"
#include "jobs/output_paths.h"

namespace tessavo {
namespace {

// Everything before the last separator: the parent of "D:/in", and "D:/in" itself for "D:/in/".
QString folder_part(const QString& path) {
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    if (cut < 0) return {};
    return cut == 0 ? path.left(1) : path.left(cut);
}

bool same_folder(const QString& a, const QString& b) {
    return QDir::cleanPath(QDir(a).absolutePath()) == QDir::cleanPath(QDir(b).absolutePath());
}

// Where a file found in a subfolder goes: mirrored under the output folder, with the source
// folder's own name as the first level — unless the job writes into the source folder
// itself, where every output lands beside its source.
QString mirror_base(const JobRequest& request) {
    return same_folder(request.source, request.out_dir) ? request.source : folder_part(request.source);
}

FileOutcome convert_one(const QString& file, const JobRequest& request, const QString& base,
                        const JobSettings& settings) {
    QString dest = request.out_dir;
    if (settings.batch_mode && settings.include_subdirs) {
        try {
            dest = mirrored_folder(file, base, request.out_dir);
        } catch (const Error& e) {
            FileOutcome outcome;
            outcome.source = file;
            outcome.error = e.message();
            return outcome;
        }
    }
    return convert_file(file, dest, request.format, settings);
}

}  // namespace

QString result_text(int ok, int failed, double seconds) {
    QString text = QStringLiteral("✅ 完成！成功 %1 个").arg(ok);
    if (failed > 0) text += QStringLiteral("，失败 %1 个").arg(failed);
    // printf rounds the exact binary value half to even: 61.25 gives "61.2".
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.1f", seconds);
    text += QStringLiteral("，耗时 %1s").arg(QLatin1String(figure));
    return text;
}

JobSummary run_job(const JobRequest& request, const SettingsSource& settings, JobSink& sink) {
    const auto started = std::chrono::steady_clock::now();
    JobSummary summary;
    try {
        const JobSettings at_start = settings();
        QStringList files;
        if (at_start.batch_mode) {
            files = _find_images(request.source, at_start.include_subdirs);
            if (files.isEmpty()) {
                sink.no_images();
                return summary;
            }
        } else {
            files << request.source;
        }
        const QString base = mirror_base(request);
        for (const QString& file : files) {
            FileOutcome outcome = convert_one(file, request, base, settings());
            if (outcome.ok) {
                ++summary.ok;
            } else {
                ++summary.failed;
                summary.failures.push_back(outcome);
            }
            sink.file_done(outcome);
        }
        summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        sink.finished(summary, result_text(summary.ok, summary.failed, summary.seconds));
    } catch (const Error& e) {
        sink.failed(e.message());
    } catch (const std::exception& e) {
        sink.failed(QString::fromUtf8(e.what()));
    }
    return summary;
}

}  // namespace tessavo
