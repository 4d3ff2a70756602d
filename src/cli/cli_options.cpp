/*
 * Turns the command line of tessavo-convert into a CliRequest, or into a message and an exit code.
 * parse_cli declares the options, settles the format and the conversion settings, then gathers the
 * sources and works out where their output goes; the helpers before it check single values and
 * look at paths on disk. Order matters, because -o may name an output file and so replace the
 * format, which is why the checks of --ico-entries and --hotspot come last. A refused value prints
 * an error and returns nullopt with exit code 2, while help and version return nullopt with 0.
 */
#include "cli/cli_options.h"

#include <sys/stat.h>

#include <limits>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

#include "engine/errors.h"
#include "engine/file_names.h"
#include "engine/formats.h"
#include "engine/icon_sizes.h"
#include "engine/path_parts.h"
#include "jobs/output_paths.h"
#include "jobs/whole_number.h"

namespace tessavo {
namespace {

// The whole message goes through printable_name, since it may quote a file name or an option value
// as typed. Nothing ends here: the caller still has to return std::nullopt itself.
void print_error(const QString& text) {
    std::fprintf(stderr, "tessavo-convert: %s\nTry 'tessavo-convert --help'.\n",
                 qPrintable(printable_name(text)));
}

// What is at `path`, whatever the bytes of its name: 0 for nothing, else its mode.
mode_t file_type(const QString& path) {
    // stat follows symbolic links, so a link to a folder counts as a folder. The 0 for a missing
    // path fails S_ISDIR, so callers can test for a folder without first asking whether anything
    // is there.
    struct stat info {};
    return ::stat(encode_file_name(path).constData(), &info) == 0 ? info.st_mode : 0;
}

// Both bounds are inclusive. value is overwritten on failure too: "5" against 10 to 100 leaves 5
// and returns false, and text that is no int leaves 0. A caller must not go on with value unless
// the result is true.
bool parse_int(const QString& text, int low, int high, int& value) {
    bool ok = false;
    value = text.toInt(&ok);
    return ok && value >= low && value <= high;
}

// "16,24,32": whole numbers separated by commas, at least one.
bool parse_size_list(const QString& text, std::vector<int>& sizes) {
    sizes.clear();
    // split keeps empty items, so "16,,32" and an empty text both bring an empty item to toInt and
    // are refused. Spaces around a number are dropped: "16, 24" gives 16 and 24. After a failure
    // sizes ends with a 0 for the bad item, so it must not be used. Whether the numbers suit the
    // format is left to icon_sizes_problem.
    for (const QString& item : text.split(u',')) {
        bool ok = false;
        sizes.push_back(item.trimmed().toInt(&ok));
        if (!ok) return false;
    }
    return true;
}

// The format named in any letter case, also by the other usual spellings of its extension.
QString output_format(const QString& name) {
    // Callers take an empty result as "no such format". They also compare results with ==, so each
    // format needs a single spelling: "jpeg" and "JPEG" both become "JPG".
    if (name.compare(QLatin1String("jpeg"), Qt::CaseInsensitive) == 0) return QStringLiteral("JPG");
    if (name.compare(QLatin1String("tif"), Qt::CaseInsensitive) == 0) return QStringLiteral("TIFF");
    return canonical_output_format(name);
}

// Compares letter case too, so the name must have been through output_format first.
bool is_icon_format(const QString& format) {
    return format == QLatin1String("ICO") || format == QLatin1String("ICNS") ||
           format == QLatin1String("CUR");
}

// "WxH" with sides of any length from 1 up; a side beyond what the engine can make is its
// error at convert time, as in the window.
bool parse_size(const QString& text, ConvertOptions& convert) {
    // The pattern is anchored and allows digits only, so "-5x10", "256 x 256" and "256x" do not
    // match. "256x128" gives width 256 and height 128; "0x64" matches but fails the test of the
    // sides at the end. The sides are stored before that test, so after false the caller must drop
    // convert.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^(\\d+)[xX](\\d+)$")).match(text);
    if (!m.hasMatch()) return false;
    convert.resize_w = parse_whole_number(m.captured(1), "size");
    convert.resize_h = parse_whole_number(m.captured(2), "size");
    return convert.resize_w >= 1 && convert.resize_h >= 1;
}

// The paths of a list file: one a line, or NUL-separated; empty entries are skipped. Names
// are taken as they are, spaces included.
std::optional<QStringList> read_path_list(const QString& name, bool nul_separated,
                                          std::FILE* standard_input) {
    QFile file;
    // The name "-" reads the stream the caller passed in. In the other branch the comma operator
    // sets the name before the file is opened, so that both branches yield the success of open.
    const bool opened = name == QLatin1String("-")
                            ? file.open(standard_input, QIODevice::ReadOnly)
                            : (file.setFileName(name), file.open(QIODevice::ReadOnly));
    if (!opened) {
        print_error(
            QStringLiteral("%1: cannot read the list of files: %2").arg(name, file.errorString()));
        return std::nullopt;
    }
    // The list is split as bytes and decoded entry by entry, so no text decoding touches a name
    // before decode_file_name. "a.png\n\nb.png\n" splits into four entries, two of them empty, and
    // gives two paths. With NUL as the separator a name may itself contain a newline. An empty
    // list is not an error here; parse_cli complains only if no other source was given.
    const QByteArray bytes = file.readAll();
    QStringList paths;
    for (const QByteArray& entry : bytes.split(nul_separated ? '\0' : '\n'))
        if (!entry.isEmpty()) paths << decode_file_name(entry);
    return paths;
}

// The format of the output file that `-o` names: with one source file, a name that ends in
// an output format's extension and is no existing folder. Empty when `-o` names a folder.
QString output_file_format(const QString& out, const QStringList& sources,
                           const JobSource& source) {
    // The empty test has to come first, because out.back() needs at least one character. A path
    // that does not exist passes the S_ISDIR test, so -o can name a file still to be made. A
    // separator at the end marks a folder even if that folder does not exist yet.
    if (out.isEmpty() || sources.size() != 1 || source.folder || S_ISDIR(file_type(out)) ||
        is_path_separator(out.back()))
        return {};
    // mid(1) drops the dot: "out.webp" gives "webp", which output_format turns into the format's
    // name. An unknown extension gives an empty result, and -o is then treated as a folder.
    return output_format(path_extension(out).mid(1));
}

}  // namespace

// Returns a request only when all checks have passed; otherwise nullopt, with exit_code saying
// whether that was an error. standard_input is read only for "--files-from -". The disk is touched
// to look up paths and to read the list, and no output is created here.
std::optional<CliRequest> parse_cli(const QStringList& arguments, int& exit_code,
                                    std::FILE* standard_input) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral(
            "Converts images and icons, or every image of a folder, into another format.\n"
            "Formats: %1")
            .arg(output_format_names().join(QStringLiteral(", "))));
    const QCommandLineOption help_option(QStringList{"h", "help"},
                                         QStringLiteral("Show this help."));
    parser.addOption(help_option);
    const QCommandLineOption version_option(QStringLiteral("version"),
                                            QStringLiteral("Show the version."));
    parser.addOption(version_option);
    const QCommandLineOption output(
        QStringList{"o", "output"},
        QStringLiteral("Output folder (default: each source file's folder, or the source "
                       "folder). With one source file, a name ending in a format's extension "
                       "(out.webp) is the output file itself, in that format."),
        QStringLiteral("DIR|FILE"));
    const QCommandLineOption format(
        QStringList{"f", "format"},
        QStringLiteral("Target format, any letter case; jpeg and tif also do (default ICO)."),
        QStringLiteral("NAME"), QStringLiteral("ICO"));
    // Declared without a default value because the default depends on the format; isSet(size)
    // decides further down.
    const QCommandLineOption size(QStringList{"s", "size"},
                                  QStringLiteral("Target size (default: 256x256 for ICO, ICNS and "
                                                 "CUR; the source's own size otherwise)."),
                                  QStringLiteral("WxH"));
    const QCommandLineOption stretch(
        QStringLiteral("stretch"),
        QStringLiteral("Resize to exactly WxH instead of fitting within it."));
    const QCommandLineOption quality(
        QStringList{"q", "quality"},
        QStringLiteral("JPG, WebP and AVIF quality, 10 to 100 (default 92)."), QStringLiteral("N"),
        QStringLiteral("92"));
    const QCommandLineOption single(QStringLiteral("single-size"),
                                    QStringLiteral("ICO/CUR: one entry at the image's own size."));
    const QCommandLineOption no_overwrite(QStringLiteral("no-overwrite"),
                                          QStringLiteral("Leave existing output files alone."));
    const QCommandLineOption trash(
        QStringLiteral("trash"),
        QStringLiteral("Move a source file that an output replaces to the desktop trash first."));
    const QCommandLineOption recursive(
        QStringList{"r", "recursive"},
        QStringLiteral("Folder sources: include subfolders, mirrored under the output folder."));
    const QCommandLineOption files_from(
        QStringLiteral("files-from"),
        QStringLiteral("Also convert the files and folders listed in FILE, one a line (- for "
                       "standard input)."),
        QStringLiteral("FILE"));
    const QCommandLineOption nul_separated(
        QStringList{"0", "null"}, QStringLiteral("The --files-from list is NUL-separated."));
    const QCommandLineOption jobs(
        QStringList{"j", "jobs"},
        QStringLiteral("Files converted at once (default: one per core)."), QStringLiteral("N"));
    const QCommandLineOption quiet(QStringLiteral("quiet"),
                                   QStringLiteral("Print only the summary line."));
    const QCommandLineOption timeout(
        QStringLiteral("timeout"),
        QStringLiteral("Seconds of processor time one file may take to decode before it fails "
                       "(default 60)."),
        QStringLiteral("SECONDS"), QStringLiteral("60"));
    const QCommandLineOption memory(
        QStringLiteral("memory"),
        QStringLiteral("Decoded image memory in flight at once, in MiB (default: half of the "
                       "physical memory, at most 4096)."),
        QStringLiteral("MIB"));
    const QCommandLineOption icon_sizes(
        QStringLiteral("sizes"),
        QStringLiteral("ICO/CUR entries, each 1 to 256, or ICNS entries, from 16, 32, 64, 128, "
                       "256, 512 and 1024, each resampled from the source itself, whatever the "
                       "target size (default: the ladder up to the target size)."),
        QStringLiteral("N,N,..."));
    const QCommandLineOption keep_metadata(
        QStringLiteral("keep-metadata"),
        QStringLiteral("Carry the source's EXIF (orientation reset to 1) and XMP into JPG, PNG, "
                       "WebP and TIFF outputs."));
    const QCommandLineOption ico_entries(
        QStringLiteral("ico-entries"),
        QStringLiteral("ICO: how entries are stored: mixed (BMP below 256, PNG at 256; the "
                       "default), png (every entry PNG, the smallest files) or bmp (every entry "
                       "a 32-bit BMP, for old programs and resource compilers)."),
        QStringLiteral("mixed|png|bmp"), QStringLiteral("mixed"));
    const QCommandLineOption hotspot(
        QStringLiteral("hotspot"),
        QStringLiteral("CUR: the hot spot in the largest entry's pixels, scaled for each "
                       "smaller entry (default: the centre of each entry)."),
        QStringLiteral("X,Y"));
    const QCommandLineOption all_entries(
        QStringLiteral("all-entries"),
        QStringLiteral("ICO, ICNS and CUR sources: write every entry into a folder NAME.iconset "
                       "in the output folder, named icon_16x16.png, icon_16x16@2x.png and so on, "
                       "in PNG (or in the format chosen with -f, if it keeps transparency: WebP, "
                       "TIFF or AVIF)."));
    const QCommandLineOption combine(
        QStringLiteral("combine"),
        QStringLiteral("Make one ICO, ICNS or CUR icon of all the sources (files, a folder's "
                       "images, or an .iconset folder), named after the first: each entry takes "
                       "the source of exactly its size as it is, else the smallest larger one, "
                       "resampled (default sizes: the ladder up to the largest source)."));
    // clang-format off
    parser.addOptions({output, format, size, stretch, quality, single, icon_sizes, ico_entries,
                       hotspot, all_entries, combine, keep_metadata, no_overwrite, trash,
                       recursive, files_from, nul_separated, jobs, quiet, timeout, memory});
    // clang-format on
    parser.addPositionalArgument(QStringLiteral("SOURCE..."),
                                 QStringLiteral("Image files and folders of images."));

    // Set to the error code in advance, so an error path only has to print and return. Help,
    // version and the successful end set it to 0.
    exit_code = 2;
    // parse only reports a failure, whereas QCommandLineParser::process would end the program
    // itself. Help and version are therefore handled by hand, ahead of the checks on values, so
    // "--help -q 5" still shows the help.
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

    CliRequest request;
    request.job.all_entries = parser.isSet(all_entries);
    request.combine = parser.isSet(combine);
    if (request.combine && (request.job.all_entries || parser.isSet(single))) {
        print_error(QStringLiteral("--combine cannot be used with %1")
                        .arg(request.job.all_entries ? QStringLiteral("--all-entries")
                                                     : QStringLiteral("--single-size")));
        return std::nullopt;
    }
    // value() returns the declared default ICO when -f is absent. Where a chosen ICO must be told
    // from the default, the code asks isSet(format).
    request.job.format = output_format(parser.value(format));
    if (request.job.format.isEmpty()) {
        print_error(
            QStringLiteral("unknown format \"%1\"; one of %2")
                .arg(parser.value(format), output_format_names().join(QStringLiteral(", "))));
        return std::nullopt;
    }
    if (request.job.all_entries) {
        // Entries keep their transparency: another format is no choice here.
        const QString chosen = request.job.format;
        // Without -f the format is the default ICO, which cannot be used for single entries, so
        // PNG takes its place. Only a format the user chose is tested: "-f jpeg" is refused, and
        // the message calls it JPG.
        if (!parser.isSet(format)) {
            request.job.format = QStringLiteral("PNG");
        } else if (chosen != QLatin1String("PNG") && chosen != QLatin1String("WebP") &&
                   chosen != QLatin1String("TIFF") && chosen != QLatin1String("AVIF")) {
            print_error(QStringLiteral("--all-entries writes PNG, WebP, TIFF or AVIF, which keep "
                                       "transparency, not %1")
                            .arg(chosen));
            return std::nullopt;
        }
    }
    // A reference into the request, so what is written through it below needs no copying back.
    ConvertOptions& convert = request.settings.convert;
    convert.keep_ratio = !parser.isSet(stretch);
    if (parser.isSet(size)) {
        if (!parse_size(parser.value(size), convert)) {
            print_error(
                QStringLiteral("size must be WxH with whole-number sides from 1, not \"%1\"")
                    .arg(parser.value(size)));
            return std::nullopt;
        }
    } else if (!is_icon_format(request.job.format)) {
        // A box that every image fits: each keeps its own size.
        convert.resize_w = convert.resize_h = UNBOUNDED_SIDE;
        // Undoes --stretch: without a size there is no real box to stretch to, only the unbounded
        // one.
        convert.keep_ratio = true;
    }
    // Runs without -q as well, since the declared default "92" goes through the same check.
    if (!parse_int(parser.value(quality), 10, 100, convert.quality)) {
        print_error(QStringLiteral("quality must be a whole number from 10 to 100, not \"%1\"")
                        .arg(parser.value(quality)));
        return std::nullopt;
    }
    // The upper bound of 86400 seconds is one day. The declared default "60" passes through here
    // when the option is absent.
    if (!parse_int(parser.value(timeout), 1, 86400, request.limits.timeout_seconds)) {
        print_error(
            QStringLiteral("timeout must be a whole number of seconds from 1 to 86400, not \"%1\"")
                .arg(parser.value(timeout)));
        return std::nullopt;
    }
    if (parser.isSet(memory)) {
        int mib = 0;
        // The upper bound of 1 << 24 MiB is 2^44 bytes after the shift below, well within qint64.
        // Without --memory the limit in request.limits is left untouched.
        if (!parse_int(parser.value(memory), 16, 1 << 24, mib)) {
            print_error(QStringLiteral("memory must be a whole number of MiB from 16, not \"%1\"")
                            .arg(parser.value(memory)));
            return std::nullopt;
        }
        // Widened before the shift: 2048 MiB is already 2^31 bytes, one more than a 32-bit int can
        // hold. The smallest accepted value, 16, gives 16777216 bytes.
        request.limits.memory_bytes = qint64(mib) << 20;
    }
    convert.keep_metadata = parser.isSet(keep_metadata);
    if (parser.isSet(icon_sizes)) {
        if (!parse_size_list(parser.value(icon_sizes), convert.icon_sizes)) {
            print_error(
                QStringLiteral("sizes must be whole numbers separated by commas, not \"%1\"")
                    .arg(parser.value(icon_sizes)));
            return std::nullopt;
        }
        if (parser.isSet(single)) {
            print_error(QStringLiteral("--sizes and --single-size cannot be used together"));
            return std::nullopt;
        }
        // An empty Reason means the sizes are acceptable; otherwise its English text becomes the
        // error message.
        if (const Reason problem = icon_sizes_problem(request.job.format, convert.icon_sizes);
            !problem.isEmpty()) {
            print_error(problem.english());
            return std::nullopt;
        }
    }
    // isSet is tested first, so without -j nothing is parsed and request.workers keeps its initial
    // value.
    if (parser.isSet(jobs) && !parse_int(parser.value(jobs), 1, 1024, request.workers)) {
        print_error(QStringLiteral("jobs must be a whole number from 1 to 1024, not \"%1\"")
                        .arg(parser.value(jobs)));
        return std::nullopt;
    }
    convert.ico_mode = parser.isSet(single) ? IcoMode::Single : IcoMode::Multi;
    // Lowered so that "PNG" and "png" are the same choice, while the error message quotes the
    // value as typed. "mixed" sets nothing and leaves convert.ico_entries at its initial value.
    const QString entries_kind = parser.value(ico_entries).toLower();
    if (entries_kind == QLatin1String("png")) {
        convert.ico_entries = IcoEntries::Png;
    } else if (entries_kind == QLatin1String("bmp")) {
        convert.ico_entries = IcoEntries::Bmp;
    } else if (entries_kind != QLatin1String("mixed")) {
        print_error(QStringLiteral("--ico-entries must be mixed, png or bmp, not \"%1\"")
                        .arg(parser.value(ico_entries)));
        return std::nullopt;
    }
    if (parser.isSet(hotspot)) {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^\\s*(\\d+)\\s*,\\s*(\\d+)\\s*$"))
                .match(parser.value(hotspot));
        int x = 0, y = 0;
        // The pattern already rules out signs and other text, so "-1,4" fails there. parse_int
        // then catches numbers that are too large: "10, 12" gives the point (10, 12), while
        // "70000,0" matches the pattern but is refused for exceeding 65535.
        if (!m.hasMatch() || !parse_int(m.captured(1), 0, 65535, x) ||
            !parse_int(m.captured(2), 0, 65535, y)) {
            print_error(QStringLiteral(
                            "hot spot must be X,Y with whole numbers from 0 to 65535, not \"%1\"")
                            .arg(parser.value(hotspot)));
            return std::nullopt;
        }
        convert.hotspot = QPoint(x, y);
    }
    // The option is worded as a negative and the setting as a positive, hence the inversion: files
    // are overwritten unless --no-overwrite is given.
    request.settings.overwrite = !parser.isSet(no_overwrite);
    request.settings.include_subdirs = parser.isSet(recursive);
    request.settings.batch_mode = true;
    request.job.trash_replaced_sources = parser.isSet(trash);
    request.quiet = parser.isSet(quiet);

    // Sources named on the command line come before those from the list. The order counts with
    // --combine, where the first source can decide the icon's folder.
    QStringList sources = parser.positionalArguments();
    if (parser.isSet(files_from)) {
        const std::optional<QStringList> listed =
            read_path_list(parser.value(files_from), parser.isSet(nul_separated), standard_input);
        if (!listed) return std::nullopt;
        sources += *listed;
    } else if (parser.isSet(nul_separated)) {
        // Without a list -0 would have no effect, so it is refused rather than ignored.
        print_error(QStringLiteral("-0 goes with --files-from"));
        return std::nullopt;
    }
    // Also reached when the list file was read but held no entries and no source was named beside
    // it.
    if (sources.isEmpty()) {
        print_error(QStringLiteral("no SOURCE given"));
        return std::nullopt;
    }

    const QString out_dir = parser.value(output).trimmed();
    for (const QString& path : sources) {
        // Sources are looked up before any job starts, so one missing path refuses the whole
        // request instead of failing halfway through. The type also tells folder sources from
        // files.
        const mode_t type = file_type(path);
        if (type == 0) {
            QString text = QStringLiteral("%1: no such file or folder").arg(path);
            // "tessavo-convert a.png b.webp": a target named where a source is expected.
            const QString extension = path_extension(path).mid(1);
            // The hint needs a second source and an extension that is an output format: for "a.png
            // b.webp" with b.webp missing it suggests "-o b.webp" or "-f webp". The two-argument
            // arg fills both places at once, so a "%2" inside the path is not mistaken for a
            // placeholder.
            if (sources.size() > 1 && !output_format(extension).isEmpty())
                text += QStringLiteral(
                            " (to write into this file, use -o %1; to choose the "
                            "format, -f %2)")
                            .arg(path, extension);
            print_error(text);
            return std::nullopt;
        }
        JobSource source{path, out_dir, S_ISDIR(type)};
        // With --all-entries -o is always a folder, so its extension is not looked at. Otherwise
        // output_file_format gives a name only for a single source that is no folder, so this
        // block runs at most once per request.
        if (const QString named =
                request.job.all_entries ? QString() : output_file_format(out_dir, sources, source);
            !named.isEmpty()) {
            // Only an explicit -f can clash: "-o out.webp -f png" is refused, while "-o out.webp"
            // alone replaces the default ICO with WebP. "-f webp" agrees, since both names come
            // from output_format.
            if (parser.isSet(format) && request.job.format != named) {
                print_error(QStringLiteral("-o %1 names a %2 file, but -f asks for %3")
                                .arg(out_dir, named, request.job.format));
                return std::nullopt;
            }
            request.job.format = named;
            // A bare name is in the current folder, not beside the source.
            source.out_dir = folder_part(out_dir);
            if (source.out_dir.isEmpty()) source.out_dir = QStringLiteral(".");
            // For "-o out.webp" the source ends up with out_dir "." and out_name "out.webp". In
            // the other cases out_name stays unset and out_dir is the whole -o value or the
            // default below.
            source.out_name = last_path_component(out_dir);
        }
        if (source.out_dir.isEmpty()) {
            // Needed when -o is absent or blank. The choice depends on the source, so files from
            // different folders can get different output folders in one run.
            source.out_dir = default_output_folder(path, source.folder);
            if (source.out_dir.isEmpty()) source.out_dir = QStringLiteral(".");  // a bare file name
        }
        request.job.sources.push_back(source);
    }
    if (request.combine) {
        // -o names the icon itself when it ends in an icon format's extension.
        const QString named =
            out_dir.isEmpty() || S_ISDIR(file_type(out_dir)) || is_path_separator(out_dir.back())
                ? QString()
                : output_format(path_extension(out_dir).mid(1));
        // Unlike in the loop above, the number and kind of sources do not matter, since they all
        // go into one icon. "-o out/app.icns" with ten files makes the format ICNS; adding "-f
        // ico" contradicts it and is refused.
        if (!named.isEmpty()) {
            if (parser.isSet(format) && request.job.format != named) {
                print_error(QStringLiteral("-o %1 names a %2 file, but -f asks for %3")
                                .arg(out_dir, named, request.job.format));
                return std::nullopt;
            }
            request.job.format = named;
            request.combine_dir = folder_part(out_dir);
            request.combine_name = last_path_component(out_dir);
        } else {
            // -o is a folder here, or absent. combine_name stays unset, which leaves the icon to
            // be named after the first source.
            request.combine_dir = out_dir;
        }
        if (request.combine_dir.isEmpty()) {
            // Beside the first source, a folder included.
            QString first = sources.front();
            while (first.size() > 1 && is_path_separator(first.back())) first.chop(1);
            // Separators at the end were removed first, so "pics/set/" gives the folder that holds
            // set and not set itself. The size test in that loop keeps a lone "/" from becoming
            // empty.
            request.combine_dir = folder_part(first);
        }
        if (request.combine_dir.isEmpty()) request.combine_dir = QStringLiteral(".");
        // Comes after -o has had its say, so "--combine -o app.png" is refused just like
        // "--combine -f png".
        if (!is_icon_format(request.job.format)) {
            print_error(QStringLiteral("--combine makes ICO, ICNS or CUR icons, not %1")
                            .arg(request.job.format));
            return std::nullopt;
        }
    }
    // Checked once -o has settled the format.
    if (parser.isSet(ico_entries) && request.job.format != QLatin1String("ICO")) {
        print_error(
            QStringLiteral("--ico-entries applies to ICO output, not %1").arg(request.job.format));
        return std::nullopt;
    }
    // Holds for a format set by either route: "-f cur" and "-o pointer.cur" with one source file
    // both allow a hot spot.
    if (parser.isSet(hotspot) && request.job.format != QLatin1String("CUR")) {
        print_error(
            QStringLiteral("--hotspot applies to CUR output, not %1").arg(request.job.format));
        return std::nullopt;
    }
    // Only now is the request complete; an earlier return leaves either the 2 set at the start or
    // the 0 of help and version.
    exit_code = 0;
    return request;
}

}  // namespace tessavo
