#include "jobs/convert_file.h"

#include <new>

#include <QDir>
#include <QFileInfo>

#include "engine/errors.h"
#include "decode/decode_client.h"
#include "engine/save_image.h"
#include "jobs/output_paths.h"

namespace tessavo {
namespace {

void convert(FileOutcome& outcome, const QString& dest_dir, const QString& format, const JobSettings& settings) {
    if (!settings.convert_error.isEmpty()) throw Error(settings.convert_error);
    if (dest_dir.isEmpty() || !QDir().mkpath(dest_dir))
        throw Error(QStringLiteral("cannot create the output folder \"%1\"").arg(dest_dir));
    outcome.output = output_path(dest_dir, outcome.source, format);
    if (!settings.overwrite && QFileInfo::exists(outcome.output)) {
        outcome.skipped = true;
        return;
    }
    const PreparedSource source = decode_prepared_source(outcome.source, format, settings.convert);
    _save_image(source, outcome.output, format, settings.convert);
}

}  // namespace

FileOutcome convert_file(const QString& source, const QString& dest_dir, const QString& format,
                         const JobSettings& settings) {
    FileOutcome outcome;
    outcome.source = source;
    QString reason;
    try {
        convert(outcome, dest_dir, format, settings);
        outcome.ok = true;
        return outcome;
    } catch (const Error& e) {
        reason = e.message();
    } catch (const std::bad_alloc&) {
        reason = QStringLiteral("out of memory");
    } catch (const std::exception& e) {
        reason = QString::fromUtf8(e.what());
    }
    // Every reason names the file, whichever step it came from.
    outcome.error = reason.contains(source) ? reason : source + QStringLiteral(": ") + reason;
    return outcome;
}

}  // namespace tessavo
