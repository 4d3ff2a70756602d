#include "jobs/run_job.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include <QDir>
#include <QHash>
#include <QThread>

#include "engine/errors.h"
#include "engine/path_parts.h"
#include "jobs/convert_file.h"
#include "jobs/find_images.h"
#include "jobs/icon_entries_job.h"
#include "jobs/output_paths.h"
#include "jobs/source_ledger.h"

namespace tessavo {
namespace {

bool same_folder(const QString& a, const QString& b) {
    return QDir::cleanPath(QDir(a).absolutePath()) == QDir::cleanPath(QDir(b).absolutePath());
}

// Where the files found in a source folder's subfolders go: mirrored under the output
// folder with the source folder's own name as the first level, however the folder is
// spelled ("in", "./in", "../R2/in"). A folder given with a trailing separator is its own
// parent, and so is the source folder when the job writes into it, so that every output
// lands beside its source.
QString mirror_base(const JobSource& source) {
    const QString absolute = QDir::cleanPath(QDir().absoluteFilePath(source.path));
    const bool own_parent = !source.path.isEmpty() && is_path_separator(source.path.back());
    if (own_parent || same_folder(source.path, source.out_dir)) return absolute;
    return folder_part(absolute);
}

// A file of the job, and the source (file or folder) it came from.
struct JobFile {
    QString path;
    size_t source;
};

QString destination(const JobFile& file, const JobRequest& request,
                    const std::vector<QString>& bases, const JobSettings& settings) {
    const JobSource& source = request.sources[file.source];
    if (source.folder && settings.include_subdirs)
        return mirrored_folder(file.path, bases[file.source], source.out_dir);
    return source.out_dir;
}

FileOutcome convert_one(const JobFile& file, const JobRequest& request,
                        const std::vector<QString>& bases, const JobSettings& settings,
                        SourceLedger& ledger, const DecodeOverlap& overlap) {
    QString dest;
    try {
        dest = destination(file, request, bases, settings);
    } catch (const Error& e) {
        FileOutcome outcome;
        outcome.source = file.path;
        outcome.error = e.reason();
        return outcome;
    }
    if (request.all_entries) return extract_icon_entries(file.path, dest, request.format, settings);
    return convert_file(file.path, dest, request.format, settings, &ledger,
                        request.sources[file.source].out_name, overlap);
}

std::optional<PreparedSourceAhead> decode_ahead(const JobFile& file, const JobRequest& request,
                                                const std::vector<QString>& bases,
                                                const JobSettings& settings, SourceLedger& ledger) {
    if (request.all_entries) return std::nullopt;
    try {
        return start_decode_ahead(file.path, destination(file, request, bases, settings),
                                  request.format, settings, &ledger,
                                  request.sources[file.source].out_name);
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace

QString result_text(int ok, int failed, double seconds) {
    QString text = QStringLiteral("✅ 完成！成功 %1 个").arg(ok);
    if (failed > 0) text += QStringLiteral("，失败 %1 个").arg(failed);
    // As printf in the "C" locale, whatever the user's: "0.1s", never "0,1s". The exact
    // binary value is rounded half to even: 61.25 gives "61.2".
    char figure[32];
    const auto end =
        std::to_chars(figure, figure + sizeof figure, seconds, std::chars_format::fixed, 1).ptr;
    text += QStringLiteral("，耗时 %1s").arg(QLatin1String(figure, end - figure));
    return text;
}

namespace {

// Files that map to the same output, in scan order. A chain runs on one worker from start
// to end, so the scan-order rule for such collisions holds with several workers.
std::vector<std::vector<int>> collision_chains(const std::vector<JobFile>& files,
                                               const JobRequest& request,
                                               const std::vector<QString>& bases,
                                               const JobSettings& settings,
                                               std::vector<QString>& outputs) {
    std::vector<std::vector<int>> chains;
    QHash<QString, size_t> chain_of_output;
    for (int i = 0; i < int(files.size()); ++i) {
        QString key;
        try {
            const QString dest = destination(files[i], request, bases, settings);
            const QString& name = request.sources[files[i].source].out_name;
            key =
                QDir::cleanPath(request.all_entries ? iconset_folder(dest, files[i].path)
                                : name.isEmpty() ? output_path(dest, files[i].path, request.format)
                                                 : join_path(dest, name));
            outputs.push_back(key);
        } catch (const Error&) {
            key = files[i].path;  // fails on its own when converted
            outputs.emplace_back();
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

// The chains grouped into units of work that one worker runs in scan order. A chain whose
// output lands on a source of another chain joins that chain's unit: whichever runs first,
// the source is read before it is replaced, or from the trash after.
std::vector<std::vector<int>> work_units(const std::vector<std::vector<int>>& chains,
                                         const std::vector<JobFile>& files,
                                         const std::vector<QString>& output_ids,
                                         const SourceLedger& ledger) {
    std::vector<size_t> parent(chains.size());
    std::iota(parent.begin(), parent.end(), size_t(0));
    const auto root = [&](size_t c) {
        while (parent[c] != c) c = parent[c] = parent[parent[c]];
        return c;
    };
    QHash<QString, size_t> chain_of_source;
    for (size_t c = 0; c < chains.size(); ++c)
        for (int index : chains[c]) {
            const QString id = ledger.source_identity(files[index].path);
            if (!id.isEmpty()) chain_of_source.insert(id, c);
        }
    for (size_t c = 0; c < chains.size(); ++c) {
        const QString& output = output_ids[chains[c].front()];
        if (output.isEmpty()) continue;
        const auto other = chain_of_source.constFind(output);
        if (other != chain_of_source.constEnd()) parent[root(c)] = root(other.value());
    }
    std::vector<std::vector<int>> units;
    QHash<size_t, size_t> unit_of_root;
    for (size_t c = 0; c < chains.size(); ++c) {
        const size_t r = root(c);
        auto it = unit_of_root.constFind(r);
        if (it == unit_of_root.constEnd()) {
            it = unit_of_root.insert(r, units.size());
            units.emplace_back();
        }
        std::vector<int>& unit = units[it.value()];
        unit.insert(unit.end(), chains[c].begin(), chains[c].end());
    }
    for (std::vector<int>& unit : units) std::sort(unit.begin(), unit.end());
    return units;
}

}  // namespace

JobSummary run_job(const JobRequest& request, const SettingsSource& settings, JobSink& sink,
                   int workers) {
    const auto started = std::chrono::steady_clock::now();
    JobSummary summary;
    try {
        const JobSettings at_start = settings();
        std::vector<JobFile> files;
        std::vector<QString> bases;
        for (size_t s = 0; s < request.sources.size(); ++s) {
            const JobSource& source = request.sources[s];
            bases.push_back(source.folder ? mirror_base(source) : QString());
            if (!source.folder) {
                files.push_back({source.path, s});
                continue;
            }
            for (const QString& found :
                 _find_images(source.path, at_start.include_subdirs, source.out_dir))
                files.push_back({found, s});
        }
        if (files.empty()) {
            sink.no_images();
            return summary;
        }
        std::vector<QString> outputs;
        const std::vector<std::vector<int>> chains =
            collision_chains(files, request, bases, at_start, outputs);
        std::vector<QStringList> collisions;
        for (const std::vector<int>& chain : chains) {
            if (chain.size() < 2) continue;
            QStringList group;
            for (int index : chain) group << files[index].path;
            collisions.push_back(group);
        }
        QStringList paths;
        for (const JobFile& file : files) paths << file.path;
        SourceLedger ledger(paths, request.trash_replaced_sources);
        // Each output's identity once: an lstat of each, most of them not there yet.
        std::vector<QString> output_ids;
        output_ids.reserve(outputs.size());
        for (const QString& output : outputs) output_ids.push_back(ledger.identity(output));
        const std::vector<std::vector<int>> units = work_units(chains, files, output_ids, ledger);
        if (at_start.overwrite) {
            QStringList in_place;
            for (size_t i = 0; i < files.size(); ++i) {
                const QString own = ledger.source_identity(files[i].path);
                if (!own.isEmpty() && output_ids[i] == own) in_place << files[i].path;
            }
            if (!in_place.isEmpty()) sink.replacing_in_place(in_place);
        }
        sink.started(int(files.size()), collisions);

        // The sink and the settings source are called under one lock, so neither needs to
        // be thread-safe; a file's conversion runs outside it.
        std::mutex lock;
        size_t next_unit = 0;
        std::vector<std::pair<int, FileOutcome>> failures;
        std::vector<std::pair<int, QString>> trashed;
        // Under the lock.
        const auto take_unit = [&]() -> std::vector<int> {
            if (next_unit == units.size()) return {};
            return units[next_unit++];
        };
        const auto work = [&] {
            // Each worker keeps its helper busy: once the last file of its unit is decoded,
            // it takes its next unit and starts decoding that unit's first file while it
            // encodes. Units share no source and no output, so that file reads the same
            // early as at its turn. Within a unit, files wait for the one before, whose
            // output may replace their source.
            std::vector<int> unit;
            {
                std::lock_guard guard(lock);
                unit = take_unit();
            }
            std::optional<PreparedSourceAhead> ahead;
            while (!unit.empty()) {
                std::optional<std::vector<int>> next;  // taken early, while encoding
                for (size_t k = 0; k < unit.size(); ++k) {
                    const int index = unit[k];
                    JobSettings current;
                    {
                        std::lock_guard guard(lock);
                        if (sink.should_stop()) return;
                        current = settings();
                        sink.file_started(files[index].path);
                    }
                    std::optional<PreparedSourceAhead> own = std::move(ahead);
                    ahead.reset();
                    DecodeOverlap overlap;
                    overlap.ahead = own ? &*own : nullptr;
                    if (k + 1 == unit.size()) {
                        // Started with this file's settings, which the next one is read
                        // with too unless they change in between: then it is decoded again.
                        overlap.decoded = [&] {
                            {
                                std::lock_guard guard(lock);
                                if (sink.should_stop()) return;
                                next = take_unit();
                            }
                            if (!next->empty())
                                ahead = decode_ahead(files[next->front()], request, bases, current,
                                                     ledger);
                        };
                    }
                    FileOutcome outcome =
                        convert_one(files[index], request, bases, current, ledger, overlap);
                    own.reset();  // untaken (the settings changed): its helper ends
                    std::lock_guard guard(lock);
                    if (outcome.ok) {
                        ++summary.ok;
                    } else if (!outcome.interrupted) {
                        ++summary.failed;
                        failures.emplace_back(index, outcome);
                    }
                    if (outcome.trashed) trashed.emplace_back(index, outcome.output);
                    sink.file_done(outcome);
                }
                if (next) {
                    unit = std::move(*next);
                } else {
                    std::lock_guard guard(lock);
                    unit = take_unit();
                }
            }
        };
        const int threads =
            std::clamp(workers > 0 ? workers : QThread::idealThreadCount(), 1, int(units.size()));
        std::vector<std::thread> pool;
        for (int t = 1; t < threads; ++t) pool.emplace_back(work);
        work();
        for (std::thread& t : pool) t.join();

        const auto by_index = [](const auto& a, const auto& b) { return a.first < b.first; };
        std::sort(failures.begin(), failures.end(), by_index);
        for (auto& [index, outcome] : failures) summary.failures.push_back(std::move(outcome));
        std::sort(trashed.begin(), trashed.end(), by_index);
        for (auto& [index, path] : trashed) summary.trashed << path;
        summary.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        sink.finished(summary, result_text(summary.ok, summary.failed, summary.seconds));
    } catch (const std::exception&) {
        sink.failed(current_failure());
    }
    return summary;
}

}  // namespace tessavo
