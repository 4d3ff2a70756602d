#include "jobs/run_job.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <QDir>
#include <QHash>
#include <QThread>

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

namespace {

// Files that map to the same output, in scan order. A chain runs on one worker from start
// to end, so the scan-order rule for such collisions holds with several workers.
std::vector<std::vector<int>> collision_chains(const QStringList& files, const JobRequest& request,
                                               const QString& base, const JobSettings& settings) {
    std::vector<std::vector<int>> chains;
    QHash<QString, size_t> chain_of_output;
    for (int i = 0; i < files.size(); ++i) {
        QString key;
        try {
            const QString dest = settings.batch_mode && settings.include_subdirs
                                     ? mirrored_folder(files[i], base, request.out_dir) : request.out_dir;
            key = QDir::cleanPath(output_path(dest, files[i], request.format));
        } catch (const Error&) {
            key = files[i];  // fails on its own when converted
        }
        auto it = chain_of_output.constFind(key);
        if (it == chain_of_output.constEnd()) {
            it = chain_of_output.insert(key, chains.size());
            chains.emplace_back();
        }
        chains[it.value()].push_back(i);
    }
    return chains;
}

}  // namespace

JobSummary run_job(const JobRequest& request, const SettingsSource& settings, JobSink& sink, int workers) {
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
        const std::vector<std::vector<int>> chains = collision_chains(files, request, base, at_start);
        std::vector<QStringList> collisions;
        for (const std::vector<int>& chain : chains) {
            if (chain.size() < 2) continue;
            QStringList group;
            for (int index : chain) group << files[index];
            collisions.push_back(group);
        }
        sink.started(int(files.size()), collisions);

        // The sink and the settings source are called under one lock, so neither needs to
        // be thread-safe; a file's conversion runs outside it.
        std::mutex lock;
        size_t next_chain = 0;
        std::vector<std::pair<int, FileOutcome>> failures;
        const auto work = [&] {
            for (;;) {
                std::vector<int> chain;
                {
                    std::lock_guard guard(lock);
                    if (next_chain == chains.size()) return;
                    chain = chains[next_chain++];
                }
                for (int index : chain) {
                    JobSettings current;
                    {
                        std::lock_guard guard(lock);
                        if (sink.should_stop()) return;
                        current = settings();
                    }
                    FileOutcome outcome = convert_one(files[index], request, base, current);
                    std::lock_guard guard(lock);
                    if (outcome.ok) {
                        ++summary.ok;
                    } else {
                        ++summary.failed;
                        failures.emplace_back(index, outcome);
                    }
                    sink.file_done(outcome);
                }
            }
        };
        const int threads = std::clamp(workers > 0 ? workers : QThread::idealThreadCount(), 1, int(chains.size()));
        std::vector<std::thread> pool;
        for (int t = 1; t < threads; ++t) pool.emplace_back(work);
        work();
        for (std::thread& t : pool) t.join();

        std::sort(failures.begin(), failures.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [index, outcome] : failures) summary.failures.push_back(std::move(outcome));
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
