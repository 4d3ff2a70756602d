// The start button's command and the worker thread it starts: adapters over run_job.
#include "app/icon_converter_app.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>

#include "app/guarded.h"
#include "app/job_report.h"
#include "app/reasons_zh.h"
#include "decode/decode_client.h"
#include "engine/errors.h"
#include "engine/memory_reuse.h"
#include "jobs/combine_icon.h"
#include "jobs/convert_file.h"
#include "jobs/output_paths.h"
#include "jobs/run_job.h"

namespace tessavo {

namespace {
// Static storage of a trivially destructible type: still readable while the process ends.
std::atomic<int> running_workers{0};

// Reports a job to the window by posting every effect to its event loop, in the order the
// job calls them; the window runs each one when its loop next gets to it.
class PostingSink : public JobSink {
public:
    PostingSink(IconConverterApp* app, QString format) : app_(app), format_(std::move(format)) {}

    // The job calls these under its lock, so the counts need no lock of their own.
    void started(int total, const std::vector<QStringList>& collisions) override {
        total_ = total;
        collisions_ = collisions;
        // What the shared outputs end as depends on it; read once, as the job starts.
        overwrite_ = app_->settings().snapshot().overwrite;
        post("progress range", [=](IconConverterApp& app) { app._progress->setRange(0, total); });
        post_progress();
    }

    void file_started(const QString& source) override {
        in_progress_.push_back(source);
        post_progress();
        if (app_->before_file_for_tests) app_->before_file_for_tests(done_);
    }

    void file_done(const FileOutcome& outcome) override {
        const auto it = std::find(in_progress_.begin(), in_progress_.end(), outcome.source);
        if (it != in_progress_.end()) in_progress_.erase(it);
        ++done_;
        post_progress();
        if (app_->after_file_for_tests) app_->after_file_for_tests(done_);
    }

    bool should_stop() const override { return app_->_stop_requested.load(); }

    void no_images() override {
        const QString text = QStringLiteral("文件夹中未找到图片");
        post("no-images box", [=](IconConverterApp& app) {
            app.dialogs().information(QStringLiteral("提示"), text);
        });
        post("status", [=](IconConverterApp& app) { app._set_status(text); });
    }

    void finished(const JobSummary& summary, const QString& result_text) override {
        // Stopped only when a file was left out: a stop asked for after the last file had
        // started changes nothing.
        const bool cancelled = app_->_stop_requested.load() && done_ < total_;
        const QString text = cancelled ? cancelled_result(result_text) : result_text;
        const QString details =
            result_details(summary.failures, collisions_, format_, overwrite_, summary.trashed);
        post("result box", [=](IconConverterApp& app) {
            app.dialogs().information_with_details(QStringLiteral("转换结果"), text, details);
        });
        post("status", [=](IconConverterApp& app) { app._set_status(text); });
    }

    void failed(const Reason& why) override {
        const QString reason = chinese_reason(why);
        post("failure box", [=](IconConverterApp& app) {
            app.dialogs().error(QStringLiteral("转换失败"), reason);
        });
        post("status", [](IconConverterApp& app) { app._set_status(QStringLiteral("转换失败")); });
    }

    void finish() {
        post("_finish_convert", [](IconConverterApp& app) { app._finish_convert(); });
    }

private:
    // The count done and the file in progress: the one started last of those still running.
    void post_progress() {
        const int done = done_;
        const QString text =
            progress_status(done, total_, in_progress_.empty() ? QString() : in_progress_.back(),
                            int(collisions_.size()));
        post("progress", [=](IconConverterApp& app) {
            app._progress->setValue(done);
            app._set_status(text);
        });
    }

    template <class Effect>
    void post(const char* what, Effect effect) {
        IconConverterApp* app = app_;
        QMetaObject::invokeMethod(
            app, [app, what, effect] { run_guarded(what, [&] { effect(*app); }); },
            Qt::QueuedConnection);
    }

    IconConverterApp* app_;
    QString format_;
    int total_ = 0;
    int done_ = 0;
    std::vector<QStringList> collisions_;
    std::vector<QString> in_progress_;
    bool overwrite_ = true;
};

// The folder's images as one icon: one file for the result box, as a job of one file.
void run_combine(JobSink& sink, const QString& folder, const QString& out, const QString& fmt,
                 const JobSettings& settings) {
    const auto started = std::chrono::steady_clock::now();
    sink.started(1, {});
    sink.file_started(folder);
    const CombineOutcome outcome = combine_icon({folder}, out, QString(), fmt, settings);
    sink.file_done(outcome.file);
    JobSummary summary;
    if (outcome.file.ok) {
        summary.ok = 1;
    } else {
        summary.failed = 1;
        summary.failures.push_back(outcome.file);
    }
    summary.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    sink.finished(summary, result_text(summary.ok, summary.failed, summary.seconds));
}

}  // namespace

bool job_worker_running() {
    return running_workers.load() > 0;
}

void IconConverterApp::_start_convert() {
    if (converting) return;
    const QString src = _settings->src_path.get().trimmed();
    QString out = _settings->out_dir.get().trimmed();
    const QString fmt = _settings->target_fmt.get();
    if (src.isEmpty()) {
        _dialogs->warning(QStringLiteral("提示"), QStringLiteral("请选择源文件或文件夹"));
        return;
    }
    if (out.isEmpty()) {
        out = default_output_folder(src, _settings->batch_mode.get());
        _settings->out_dir.set(out);
    }
    try {
        make_output_folder(out, src);
    } catch (const Error& e) {
        // Nothing else would tell the user why the job did not start.
        std::fprintf(stderr, "tessavo: %s\n", qPrintable(e.message()));
        _dialogs->error(QStringLiteral("转换失败"), chinese_reason(e.reason()));
        return;
    }

    converting = true;
    _btn_convert->setText(QStringLiteral("转换中..."));
    _btn_convert->setEnabled(false);
    _set_status(QStringLiteral("转换中..."));
    _stop_requested = false;
    _btn_cancel->setText(QStringLiteral("取消"));
    _btn_cancel->setEnabled(true);
    _btn_cancel->show();
    _progress->setRange(0, 0);  // busy until the scan has counted the files
    _progress->show();

    ++running_workers;
    try {
        std::thread([this, src, out, fmt] {
            _do_convert(src, out, fmt);
            --running_workers;
        }).detach();
    } catch (const std::system_error&) {
        --running_workers;
        _finish_convert();
        throw;
    }
}

void IconConverterApp::_do_convert(QString src, QString out, QString fmt) {
    PostingSink sink(this, fmt);
    try {
        const std::shared_ptr<const SettingsRecord> settings = _settings;
        if (settings->batch_mode.get() && settings->combine_icon.get() &&
            (fmt == QLatin1String("ICO") || fmt == QLatin1String("ICNS") ||
             fmt == QLatin1String("CUR"))) {
            run_combine(sink, src, out, fmt, settings->snapshot());
            sink.finish();
            return;
        }
        JobRequest request = one_source_job(src, out, fmt, settings->batch_mode.get());
        // A picture of the user's that an output lands on is kept in the trash.
        request.trash_replaced_sources = true;
        run_job(
            request, [settings] { return settings->snapshot(); }, sink, job_workers);
    } catch (const std::exception&) {
        sink.failed(current_failure());
    }
    sink.finish();
}

void IconConverterApp::_finish_convert() {
    converting = false;
    _btn_convert->setText(QStringLiteral("开始转换"));
    _btn_convert->setEnabled(true);
    _btn_cancel->hide();
    _progress->hide();
    release_freed_memory();  // the window stays open; the job's image memory need not
}

void IconConverterApp::_cancel_convert() {
    if (!converting) return;
    _stop_requested = true;  // first: no file starts after the decodes in progress end
    cancel_conversions();
    _btn_cancel->setText(QStringLiteral("取消中..."));
    _btn_cancel->setEnabled(false);
}

}  // namespace tessavo
