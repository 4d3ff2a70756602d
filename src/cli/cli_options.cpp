#include "cli/cli_options.h"

#include <cstdio>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>

#include "engine/formats.h"
#include "engine/icon_sizes.h"

namespace tessavo {
namespace {

void print_error(const QString& text) {
    std::fprintf(stderr, "tessavo-convert: %s\nTry 'tessavo-convert --help'.\n", qPrintable(text));
}

bool parse_int(const QString& text, int low, int high, int& value) {
    bool ok = false;
    value = text.toInt(&ok);
    return ok && value >= low && value <= high;
}

// "16,24,32": whole numbers separated by commas, at least one.
bool parse_size_list(const QString& text, std::vector<int>& sizes) {
    sizes.clear();
    for (const QString& item : text.split(u',')) {
        bool ok = false;
        sizes.push_back(item.trimmed().toInt(&ok));
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::optional<CliRequest> parse_cli(const QStringList& arguments, int& exit_code) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Converts an image or icon, or every image of a folder, into another format.\n"
                       "Formats: %1").arg(output_format_names().join(QStringLiteral(", "))));
    const QCommandLineOption help_option(QStringList{"h", "help"}, QStringLiteral("Show this help."));
    parser.addOption(help_option);
    const QCommandLineOption version_option(QStringLiteral("version"), QStringLiteral("Show the version."));
    parser.addOption(version_option);
    const QCommandLineOption output(QStringList{"o", "output"},
                                    QStringLiteral("Output folder (default: the source file's folder, or the source folder)."),
                                    QStringLiteral("DIR"));
    const QCommandLineOption format(QStringList{"f", "format"}, QStringLiteral("Target format, any letter case (default ICO)."),
                                    QStringLiteral("NAME"), QStringLiteral("ICO"));
    const QCommandLineOption size(QStringList{"s", "size"}, QStringLiteral("Target size (default 256x256)."),
                                  QStringLiteral("WxH"), QStringLiteral("256x256"));
    const QCommandLineOption stretch(QStringLiteral("stretch"), QStringLiteral("Resize to exactly WxH instead of fitting within it."));
    const QCommandLineOption quality(QStringList{"q", "quality"}, QStringLiteral("JPG, WebP and AVIF quality, 10 to 100 (default 92)."),
                                     QStringLiteral("N"), QStringLiteral("92"));
    const QCommandLineOption single(QStringLiteral("single-size"), QStringLiteral("ICO/CUR: one entry at the image's own size."));
    const QCommandLineOption no_overwrite(QStringLiteral("no-overwrite"), QStringLiteral("Leave existing output files alone."));
    const QCommandLineOption recursive(QStringList{"r", "recursive"},
                                       QStringLiteral("Folder source: include subfolders, mirrored under the output folder."));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
                                     QStringLiteral("Seconds one file may take to decode before it fails (default 60)."),
                                     QStringLiteral("SECONDS"), QStringLiteral("60"));
    const QCommandLineOption memory(QStringLiteral("memory"),
                                    QStringLiteral("Decoded image memory in flight at once, in MiB (default: half of the "
                                                   "physical memory, at most 4096)."),
                                    QStringLiteral("MIB"));
    parser.addOptions({output, format, size, stretch, quality, single, no_overwrite, recursive, timeout, memory});
    const QCommandLineOption icon_sizes(
        QStringLiteral("sizes"),
        QStringLiteral("ICO/CUR entries, each 1 to 256, or ICNS entries, from 16, 32, 64, 128, 256, 512 and 1024 "
                       "(default: the ladder up to the target size)."),
        QStringLiteral("N,N,..."));
    parser.addOption(icon_sizes);
    const QCommandLineOption keep_metadata(
        QStringLiteral("keep-metadata"),
        QStringLiteral("Carry the source's EXIF (orientation reset to 1) and XMP into JPG, PNG, WebP and TIFF outputs."));
    parser.addOption(keep_metadata);
    parser.addPositionalArgument(QStringLiteral("SOURCE"), QStringLiteral("An image file, or a folder of images."));

    exit_code = 2;
    if (!parser.parse(arguments)) {
        print_error(parser.errorText());
        return std::nullopt;
    }
    if (parser.isSet(help_option)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        exit_code = 0;
        return std::nullopt;
    }
    if (parser.isSet(version_option)) {
        std::printf("tessavo-convert %s\n", qPrintable(QCoreApplication::applicationVersion()));
        exit_code = 0;
        return std::nullopt;
    }
    if (parser.positionalArguments().size() != 1) {
        print_error(QStringLiteral("expected exactly one SOURCE"));
        return std::nullopt;
    }

    CliRequest request;
    request.job.source = parser.positionalArguments().first().trimmed();
    request.job.format = canonical_output_format(parser.value(format));
    if (request.job.format.isEmpty()) {
        print_error(QStringLiteral("unknown format \"%1\"; one of %2")
                        .arg(parser.value(format), output_format_names().join(QStringLiteral(", "))));
        return std::nullopt;
    }
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^(\\d+)[xX](\\d+)$")).match(parser.value(size));
    ConvertOptions& convert = request.settings.convert;
    if (!m.hasMatch() || !parse_int(m.captured(1), 1, 65535, convert.resize_w) ||
        !parse_int(m.captured(2), 1, 65535, convert.resize_h)) {
        print_error(QStringLiteral("size must be WxH with sides from 1 to 65535, not \"%1\"").arg(parser.value(size)));
        return std::nullopt;
    }
    if (!parse_int(parser.value(quality), 10, 100, convert.quality)) {
        print_error(QStringLiteral("quality must be a whole number from 10 to 100, not \"%1\"").arg(parser.value(quality)));
        return std::nullopt;
    }
    if (!parse_int(parser.value(timeout), 1, 86400, request.limits.timeout_seconds)) {
        print_error(QStringLiteral("timeout must be a whole number of seconds from 1 to 86400, not \"%1\"").arg(parser.value(timeout)));
        return std::nullopt;
    }
    if (parser.isSet(memory)) {
        int mib = 0;
        if (!parse_int(parser.value(memory), 16, 1 << 24, mib)) {
            print_error(QStringLiteral("memory must be a whole number of MiB from 16, not \"%1\"").arg(parser.value(memory)));
            return std::nullopt;
        }
        request.limits.memory_bytes = qint64(mib) << 20;
    }
    convert.keep_ratio = !parser.isSet(stretch);
    convert.ico_mode = parser.isSet(single) ? IcoMode::Single : IcoMode::Multi;
    convert.keep_metadata = parser.isSet(keep_metadata);
    if (parser.isSet(icon_sizes)) {
        if (!parse_size_list(parser.value(icon_sizes), convert.icon_sizes)) {
            print_error(QStringLiteral("sizes must be whole numbers separated by commas, not \"%1\"")
                            .arg(parser.value(icon_sizes)));
            return std::nullopt;
        }
        if (parser.isSet(single)) {
            print_error(QStringLiteral("--sizes and --single-size cannot be used together"));
            return std::nullopt;
        }
        if (const QString problem = icon_sizes_problem(request.job.format, convert.icon_sizes); !problem.isEmpty()) {
            print_error(problem);
            return std::nullopt;
        }
    }
    request.settings.overwrite = !parser.isSet(no_overwrite);

    const QFileInfo source(request.job.source);
    if (!source.exists()) {
        print_error(QStringLiteral("%1: no such file or folder").arg(request.job.source));
        return std::nullopt;
    }
    request.settings.batch_mode = source.isDir();
    request.settings.include_subdirs = request.settings.batch_mode && parser.isSet(recursive);
    request.job.out_dir = parser.value(output).trimmed();
    if (request.job.out_dir.isEmpty())
        request.job.out_dir = request.settings.batch_mode ? request.job.source : source.absolutePath();
    exit_code = 0;
    return request;
}

}  // namespace tessavo
