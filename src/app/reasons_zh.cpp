/*
 * Turns a Reason, a chain of parts that each carry a kind and its arguments, into one line of
 * Chinese text. chinese_reason walks the parts in order and joins them, and the kind of the part
 * about to be added decides the separator in front of it. chinese_part supplies the words: most
 * kinds take a pattern from chinese_text, whose placeholders are filled from the arguments, while
 * kinds that carry an error number go to one of four tables, one for each source of such numbers.
 * The functions keep no state between calls, so the text depends on the Reason alone.
 */
#include "app/reasons_zh.h"

#include <cerrno>

#include <QFileDevice>
#include <QImageReader>
#include <QImageWriter>

#include "engine/file_names.h"

namespace tessavo {

// Returns the pattern for a kind, not finished text. %1, %2 and so on stand for the part's
// arguments in the order in which the part holds them, so a translation may move a placeholder
// within the sentence but must not renumber it. TooLargeForFormat, for instance, expects four
// arguments: the format, the width, the height and the limit per side. A new kind needs its words
// here, and also a look at chinese_separator if a colon in front of it would read wrongly.
QString chinese_text(Failure kind) {
    // No default: a kind without Chinese words does not build (-Wswitch).
    switch (kind) {
        // These kinds have no words of their own. Their first argument is shown as it arrives, so
        // text that reaches the window this way stays in whatever language it was written in.
        case Failure::Text:
        case Failure::Subject:
        case Failure::Detail:
            return QStringLiteral("%1");
        // chinese_part answers these four kinds from the error tables before it would ask for a
        // pattern, so this entry does not shape the text of a reason. It has to exist all the
        // same, because the switch lists every kind.
        case Failure::SystemError:
        case Failure::ReaderError:
        case Failure::WriterError:
        case Failure::FileError:
            return QStringLiteral("%2");  // replaced by its code's words, see below
        case Failure::WithDetail:
            // The full-width brackets set the detail off from the words before it, which is why
            // chinese_separator gives this kind no colon. A change to the brackets has to be made
            // with that function in view.
            return QStringLiteral("（%1）");
        // Both kinds read the same, and only the separator tells them apart: the first entry
        // follows a colon, a further one a semicolon. The same holds for the pair of unknown size
        // below.
        case Failure::IconEntry:
        case Failure::NextIconEntry:
            return QStringLiteral("条目 %1");
        case Failure::IconEntryOfUnknownSize:
        case Failure::NextIconEntryOfUnknownSize:
            return QStringLiteral("一个尺寸未知的条目");
        // Brackets its own text like WithDetail and likewise gets no separator. The first argument
        // is the number of entries, the second where they were written.
        case Failure::OtherEntriesWritten:
            return QStringLiteral("（其余 %1 个条目已写入 %2）");
        case Failure::TargetSize:
            return QStringLiteral("目标尺寸");
        case Failure::CannotOpen:
            return QStringLiteral("无法打开");
        case Failure::CannotRead:
            return QStringLiteral("无法读取");
        case Failure::CannotDecode:
            return QStringLiteral("无法解码");
        case Failure::CannotDecodeFormat:
            return QStringLiteral("无法解码 %1");
        case Failure::CannotReadFormat:
            return QStringLiteral("无法读取 %1");
        case Failure::CannotRenderFormat:
            return QStringLiteral("无法渲染 %1");
        case Failure::CannotWrite:
            return QStringLiteral("无法写入");
        case Failure::CannotWriteFormat:
            return QStringLiteral("无法写出 %1");
        case Failure::CannotReadMetadata:
            return QStringLiteral("无法读取其元数据");
        case Failure::CannotFindPrimaryImage:
            return QStringLiteral("找不到主图像");
        case Failure::CannotReadOutputBack:
            return QStringLiteral("无法读回输出");
        case Failure::EncoderFailed:
            return QStringLiteral("%1 编码失败");
        case Failure::CannotOpenLibrary:
            return QStringLiteral("无法打开 %1");
        case Failure::EncoderFailedToConvertToYuv:
            return QStringLiteral("%1 编码器转换为 YUV 失败");
        case Failure::EncoderFailedToEncode:
            return QStringLiteral("%1 编码器编码失败");
        case Failure::Encoder:
            return QStringLiteral("%1 编码器");
        case Failure::CannotWriteMetadata:
            return QStringLiteral("无法把元数据写入 %1 输出");
        case Failure::CannotStartDecoder:
            return QStringLiteral("无法启动解码器");
        case Failure::CannotStartDecoderProgram:
            return QStringLiteral("无法启动解码器 %1");
        case Failure::NoSuchFile:
            return QStringLiteral("文件不存在");
        case Failure::NotAFile:
            return QStringLiteral("不是文件");
        case Failure::FolderInTheWay:
            return QStringLiteral("无法写入，已有同名文件夹");
        case Failure::CannotListFolder:
            return QStringLiteral("无法列出文件夹");
        case Failure::CannotCreateOutputFolder:
        // Both kinds share one sentence that quotes the folder, so a part of either kind must
        // carry the folder as its first argument.
        case Failure::CannotCreateOutputFolderNamed:
            return QStringLiteral("无法创建输出文件夹“%1”");
        case Failure::SourceNamesNoFolder:
            return QStringLiteral("无法创建输出文件夹：源“%1”不含文件夹，请选择输出文件夹");
        case Failure::CannotWriteIntoOutputFolder:
            return QStringLiteral("无法写入输出文件夹“%1”");
        case Failure::OutputFolderOutside:
            return QStringLiteral("其输出文件夹会位于 %1 之外");
        case Failure::ReplacedBeforeRead:
            return QStringLiteral("读取之前已被 %1 的输出替换，且没有回收站可保留原文件");
        case Failure::WouldReplaceSourceUseTrash:
            return QStringLiteral("其输出会替换本次任务的另一个源文件 %1；请使用回收站或另选输出");
        case Failure::WouldReplaceSourceNoTrash:
            return QStringLiteral("其输出会替换本次任务的另一个源文件 %1，且没有回收站可保留它");
        case Failure::Interrupted:
            return QStringLiteral("已中断");
        case Failure::SettingNotANumber:
            return QStringLiteral("设置“%1”：“%2”不是数字");
        case Failure::UnknownOutputFormat:
            return QStringLiteral("未知的输出格式“%1”");
        case Failure::InvalidTargetSize:
            return QStringLiteral("无效的目标尺寸 %1x%2");
        case Failure::NoImagesToCombine:
            return QStringLiteral("没有可合并的图片");
        case Failure::NoSourceToCombine:
            return QStringLiteral("没有可合并的源文件");
        case Failure::OnlyIconsCombine:
            return QStringLiteral("只有 ICO、ICNS 和 CUR 图标可以合并，%1 不行");
        case Failure::IconSizesNotForFormat:
            return QStringLiteral("图标尺寸只适用于 ICO、CUR 和 ICNS，不适用于 %1");
        case Failure::NoIconSize:
            return QStringLiteral("没有给出图标尺寸");
        case Failure::NoSuchIcnsSize:
            // The list of sizes is plain text, not built from a table, so it has to be edited by
            // hand if the set of ICNS sizes that can be written changes.
            return QStringLiteral(
                "ICNS 没有 %1 px 的条目；其尺寸为 16、32、64、128、256、512 和 "
                "1024");
        // The upper limit comes from the file format: an ICO directory entry stores each side in
        // one byte, where 0 stands for 256.
        case Failure::IcoSizeOutOfRange:
            return QStringLiteral("ICO 和 CUR 的条目为 1 到 256 px，%1 不行");
        case Failure::OutOfMemory:
            return QStringLiteral("内存不足");
        case Failure::OutOfMemoryConvertingToRgba:
            return QStringLiteral("转换为 RGBA 时内存不足");
        case Failure::OutOfMemoryConvertingToGrey:
            return QStringLiteral("转换为灰度时内存不足");
        case Failure::OutOfMemoryFlattening:
            return QStringLiteral("合并透明背景时内存不足");
        case Failure::OutOfMemoryResizing:
            return QStringLiteral("缩放时内存不足");
        case Failure::OutOfMemoryPalette:
            return QStringLiteral("生成调色板时内存不足");
        case Failure::OutOfMemoryOpening:
            return QStringLiteral("打开 %1 时内存不足");
        case Failure::OutOfMemoryDecoding:
            return QStringLiteral("解码 %1 时内存不足");
        case Failure::OutOfMemoryHandingOver:
            return QStringLiteral("交付像素时内存不足");
        case Failure::OutOfMemoryMapping:
            return QStringLiteral("映射解码后的像素时内存不足");
        case Failure::NeededMoreThan:
            // The unit is part of the words, here and in the budget messages below, so the
            // argument must already be a number of MiB. A count of bytes would be shown as if it
            // were MiB.
            return QStringLiteral("需要超过 %1 MiB");
        case Failure::DecodersPassedBudget:
            return QStringLiteral("解码器超出了 %1 MiB 的预算");
        case Failure::NeedsMoreThanBudget:
            return QStringLiteral("需要 %1 MiB 内存，超过 %2 MiB 的预算");
        case Failure::ImageHasNoPixels:
            return QStringLiteral("图片没有像素（%1x%2）");
        case Failure::ImageTooLarge:
            return QStringLiteral("图片太大（%1x%2，解码后超过 %3 MiB）");
        case Failure::ImageEmpty:
            return QStringLiteral("图片为空");
        case Failure::CannotResizeTo:
            return QStringLiteral("无法缩放到 %1x%2");
        case Failure::CannotResizeEmpty:
            return QStringLiteral("无法缩放空图片");
        case Failure::TooLargeForFormat:
            return QStringLiteral("%1 无法存储 %2x%3：每边最多 %4 像素");
        case Failure::TruncatedOrCorrupt:
            return QStringLiteral("图像数据被截断或已损坏");
        case Failure::NotAReadableIcon:
            return QStringLiteral("不是可读取的图标文件");
        case Failure::NotAnIconFile:
            return QStringLiteral("不是 ICO、CUR 或 ICNS 文件");
        case Failure::NoEntry:
            return QStringLiteral("没有条目");
        case Failure::NoSuchEntry:
            return QStringLiteral("没有这个条目");
        case Failure::IconHasNoEntries:
            return QStringLiteral("图标中没有条目");
        case Failure::TooManyEntries:
            return QStringLiteral("未读取，更小的条目也未读取：文件中的条目超过 %1 个");
        case Failure::GifHoldsNoImage:
            return QStringLiteral("GIF 中没有图像");
        case Failure::GifHasNoColourTable:
            return QStringLiteral("GIF 没有颜色表");
        case Failure::GifFrameInvalidSize:
            return QStringLiteral("GIF 帧的尺寸无效");
        case Failure::PngChecksumMismatch:
            return QStringLiteral("PNG 已损坏（校验和不符）");
        case Failure::PngChunkLengthOutOfRange:
            return QStringLiteral("PNG 已损坏（数据块长度超出范围）");
        case Failure::PngDataDoesNotInflate:
            return QStringLiteral("PNG 已损坏（图像数据无法解压）");
        case Failure::PngDataSplit:
            return QStringLiteral("PNG 已损坏（图像数据被其他数据块隔断）");
        case Failure::PngDataTruncated:
            return QStringLiteral("PNG 已损坏（图像数据被截断）");
        case Failure::PngInvalidHeader:
            return QStringLiteral("PNG 已损坏（文件头无效）");
        case Failure::PngNoHeader:
            return QStringLiteral("PNG 已损坏（没有文件头）");
        case Failure::PngNoImageData:
            return QStringLiteral("PNG 已损坏（没有图像数据）");
        case Failure::PngTruncated:
            return QStringLiteral("PNG 已损坏（文件被截断）");
        case Failure::PngUnknownCriticalChunk:
            return QStringLiteral("PNG 已损坏（未知的关键数据块）");
        case Failure::PngUnknownRowFilter:
            return QStringLiteral("PNG 已损坏（未知的行过滤器）");
        case Failure::JxlCannotReadBoxes:
            return QStringLiteral("无法读取 JPEG XL 文件的数据盒");
        case Failure::JxlCannotReadHeader:
            return QStringLiteral("无法读取 JPEG XL 文件头");
        case Failure::UnexpectedOutputSize:
            return QStringLiteral("输出大小与预期不符");
        case Failure::FileTruncated:
            return QStringLiteral("文件被截断");
        case Failure::NoImageInFile:
            return QStringLiteral("文件中没有图像");
        case Failure::DataCorrupt:
            return QStringLiteral("数据已损坏");
        case Failure::InvalidCleanAperture:
            return QStringLiteral("裁剪区域无效");
        case Failure::No8BitPixels:
            return QStringLiteral("没有 8 位像素");
        case Failure::SvgHasNoSize:
            return QStringLiteral("SVG 没有尺寸（没有 width、height 或 viewBox）");
        case Failure::SvgUnusableSize:
            return QStringLiteral("SVG 的尺寸不可用（%1x%2）");
        case Failure::EncoderBadVersion:
            return QStringLiteral("编码库版本不符");
        case Failure::BadDimensions:
            return QStringLiteral("尺寸无效");
        case Failure::PictureTooLarge:
            return QStringLiteral("图片太大");
        case Failure::EncoderErrorCode:
            return QStringLiteral("错误代码 %1");
        case Failure::QuantiserNotStarted:
            return QStringLiteral("无法启动调色板量化");
        case Failure::QuantiserRefused:
            return QStringLiteral("调色板量化拒绝了该图片");
        case Failure::QuantiserFailed:
            return QStringLiteral("调色板量化失败");
        case Failure::QuantiserRemapFailed:
            return QStringLiteral("调色板量化重映射失败");
        case Failure::IconTooManyImages:
            // The limits in this message and the next follow from the widths of the ICO fields:
            // the image count is a 16-bit number, so 65535 is its largest value, and sizes and
            // offsets are 32-bit, which ends at 4 GiB.
            return QStringLiteral("图标文件最多容纳 65535 张图片，而不是 %1 张");
        case Failure::IconFileTooLarge:
            return QStringLiteral("图标文件不能超过 4 GiB（此文件需要 %1 字节）");
        case Failure::CursorTooLarge:
            // The limit agrees with a hot spot at half the side: 131071 / 2 rounds down to 65535,
            // the largest value of a 16-bit field, whereas 131072 / 2 is 65536 and no longer fits.
            return QStringLiteral(
                "无法写出 %1x%2 的光标：其热点（%3, %4）超出 16 位字段，"
                "因此每边最多 131071 像素");
        case Failure::HotSpotOutside:
            return QStringLiteral("热点（%1, %2）位于最大的光标条目 %3x%4 之外");
        case Failure::HotSpotTooFar:
            return QStringLiteral("热点（%1, %2）超出 16 位字段");
        case Failure::WriteFailed:
            return QStringLiteral("写入失败");
        case Failure::NoMemoryFile:
            return QStringLiteral("没有内存文件");
        case Failure::MetadataLargerThanMiB:
            return QStringLiteral("其元数据超过 %1 MiB，无法保留");
        case Failure::MetadataLargerThanKiB:
            return QStringLiteral("其元数据超过 %1 KiB，无法保留");
        case Failure::CannotOpenForMetadata:
            return QStringLiteral("无法打开以读取其元数据");
        case Failure::XmpTooLarge:
            // A JPEG segment states its length in 16 bits, hence the 64 KiB here and in the EXIF
            // message. Only XMP has an extended form that can spread over several segments, so
            // only this text mentions one.
            return QStringLiteral(
                "其 XMP 超过一个 JPEG 段的容量（64 KiB），且没有可写成扩展 XMP "
                "的 XMP 元素");
        case Failure::ExifTooLarge:
            return QStringLiteral("其 EXIF 超过一个 JPEG 段的容量（64 KiB），无法保留");
        case Failure::MetadataReadByHelperOnly:
            return QStringLiteral("其元数据只由解码进程读取");
        case Failure::DecoderSentNoBlock:
            return QStringLiteral("解码器没有在此处发送 %1");
        case Failure::DecoderBlockWrongSize:
            return QStringLiteral("解码器发送的 %1 大小有误");
        case Failure::OutputDoesNotStartWith:
            return QStringLiteral("编码后的输出不以 %1 开头");
        case Failure::App0CutShort:
            return QStringLiteral("编码后的输出中 APP0 段不完整");
        case Failure::OutputNotWebP:
            return QStringLiteral("编码后的输出不是 WebP 文件");
        case Failure::WebPRefusedChunk:
            return QStringLiteral("WebP 库拒绝了一个数据块");
        case Failure::WebPCouldNotAssemble:
            return QStringLiteral("WebP 库无法组装文件");
        case Failure::DecoderSentTiffEntries:
            return QStringLiteral("解码器为其发送了 TIFF 目录项");
        case Failure::TiffEntriesWrongSize:
            return QStringLiteral("解码器发送的目录项大小有误");
        case Failure::TiffEntriesNotAscending:
            return QStringLiteral("解码器发送的目录项未按标签升序排列");
        case Failure::OutputNotLittleEndianTiff:
            return QStringLiteral("编码后的输出不是小端序 TIFF 文件");
        case Failure::OutputDamaged:
            return QStringLiteral("编码后的输出已损坏");
        case Failure::TiffPast4GiB:
            // Classic TIFF addresses its data with 32-bit offsets, so nothing beyond 4 GiB can be
            // pointed at.
            return QStringLiteral("输出会超出 TIFF 文件可寻址的 4 GiB");
        case Failure::OffsetOutsideData:
            return QStringLiteral("解码器给出的偏移量指向其数据之外");
        case Failure::DecoderInconsistent:
            return QStringLiteral("解码器返回的结果前后不一致");
        case Failure::DecoderFailed:
            return QStringLiteral("解码器失败");
        case Failure::DecoderSentNoImage:
            return QStringLiteral("解码器没有返回图像");
        case Failure::MalformedRequest:
            return QStringLiteral("请求格式错误");
        case Failure::MalformedMemoryAnswer:
            return QStringLiteral("内存申请的答复格式错误");
        case Failure::TookProcessorTime:
            // Processor time and elapsed time are separate reasons: a decoder that sleeps or waits
            // uses hardly any of the first, yet can still run past the second.
            return QStringLiteral("占用处理器时间超过 %1 秒");
        case Failure::TookLonger:
            return QStringLiteral("用时超过 %1 秒");
        case Failure::DecoderKilled:
            // Signal 9 is written into the words, so this kind needs no argument, unlike the crash
            // below, which shows its signal number. The text says only "very likely" because
            // SIGKILL does not tell who sent it; the Linux kernel uses it when memory runs out.
            return QStringLiteral("解码器被终止（信号 9），很可能是内存不足");
        case Failure::DecoderCrashed:
            return QStringLiteral("解码器崩溃（信号 %1）");
        case Failure::DecoderExited:
            return QStringLiteral("解码器意外退出（退出码 %1）");
        case Failure::DecoderStopped:
            return QStringLiteral("解码器意外退出");
        // Listed only so that the switch names every enumerator and -Wswitch stays quiet; it has
        // no words and leaves for the fallback below.
        case Failure::Count:
            break;
    }
    // Reached for Count, or for a number that matches no enumerator. The first argument is then
    // shown bare, so whatever text the part carries is not lost.
    return QStringLiteral("%1");
}

namespace {

// Words for errno values. The cases use the macros, not numbers, because the values differ between
// platforms.
QString system_error_words(int error) {
    switch (error) {
        case ENOENT:
            return QStringLiteral("没有那个文件或目录");
        case EACCES:
            return QStringLiteral("权限不够");
        case EPERM:
            return QStringLiteral("不允许的操作");
        case ENOSPC:
            return QStringLiteral("设备上没有空间");
        case EDQUOT:
            return QStringLiteral("超出磁盘配额");
        case EROFS:
            return QStringLiteral("只读文件系统");
        case EEXIST:
            return QStringLiteral("文件已存在");
        case ENOTDIR:
            return QStringLiteral("不是目录");
        case EISDIR:
            return QStringLiteral("是一个目录");
        case ENOTEMPTY:
            return QStringLiteral("目录非空");
        case ENAMETOOLONG:
            return QStringLiteral("文件名过长");
        case ELOOP:
            return QStringLiteral("符号链接的层数过多");
        case EIO:
            return QStringLiteral("输入/输出错误");
        case ENOMEM:
            return QStringLiteral("内存不足");
        case EMFILE:
            return QStringLiteral("打开的文件过多");
        case ENFILE:
            return QStringLiteral("系统中打开的文件过多");
        case EXDEV:
            return QStringLiteral("不能跨设备移动");
        case EBUSY:
            return QStringLiteral("设备或资源忙");
        case ETXTBSY:
            return QStringLiteral("文本文件忙");
        // On Linux EWOULDBLOCK has the same value, so it gets these words too, and a case of its
        // own would be a duplicate label that does not compile.
        case EAGAIN:
            return QStringLiteral("资源暂时不可用");
        case EINVAL:
            return QStringLiteral("无效的参数");
        case EFBIG:
            return QStringLiteral("文件过大");
        case ENOEXEC:
            return QStringLiteral("可执行文件格式错误");
        case ENODEV:
            return QStringLiteral("没有那个设备");
        // Keeps the number in view, so that an error without words here can still be looked up.
        default:
            return QStringLiteral("系统错误（代码 %1）").arg(error);
    }
}

// The number is a QImageReader::ImageReaderError. The tables are not interchangeable, since each
// source counts in its own way: code 2 is a device error here, an unsupported format in the
// writer's table, and a write error in the file table.
QString reader_error_words(int error) {
    switch (error) {
        case QImageReader::FileNotFoundError:
            return QStringLiteral("文件不存在");
        case QImageReader::DeviceError:
            return QStringLiteral("读取文件出错");
        case QImageReader::UnsupportedFormatError:
            return QStringLiteral("不支持的图片格式");
        case QImageReader::InvalidDataError:
            return QStringLiteral("图像数据无效或已损坏");
        default:
            return QStringLiteral("未知错误");
    }
}

// The number is a QImageWriter::ImageWriterError. Code 0 is Qt's UnknownError and takes the
// default, as it does for the reader.
QString writer_error_words(int error) {
    switch (error) {
        case QImageWriter::DeviceError:
            return QStringLiteral("写入设备出错");
        case QImageWriter::UnsupportedFormatError:
            return QStringLiteral("不支持的图片格式");
        case QImageWriter::InvalidImageError:
            return QStringLiteral("图片无效");
        default:
            return QStringLiteral("未知错误");
    }
}

// The number is a QFileDevice::FileError. Values without a case, such as RenameError or NoError,
// get the general words of the default.
QString file_error_words(int error) {
    switch (error) {
        case QFileDevice::ReadError:
            return QStringLiteral("读取文件出错");
        case QFileDevice::WriteError:
            return QStringLiteral("写入文件出错");
        case QFileDevice::ResourceError:
            return QStringLiteral("系统资源不足");
        case QFileDevice::OpenError:
            return QStringLiteral("无法打开文件");
        case QFileDevice::AbortError:
            return QStringLiteral("操作已中止");
        case QFileDevice::TimeOutError:
            return QStringLiteral("操作超时");
        case QFileDevice::PositionError:
            return QStringLiteral("无法定位文件");
        case QFileDevice::PermissionsError:
            return QStringLiteral("权限不够");
        default:
            return QStringLiteral("文件出错");
    }
}

// Maps a settings field to a Chinese name for it. A field that is not listed comes back unchanged,
// so a new numeric setting still gives a readable message, with its internal name in the quotes.
QString setting_name(const QString& field) {
    if (field == QLatin1String("resize_w")) return QStringLiteral("宽");
    if (field == QLatin1String("resize_h")) return QStringLiteral("高");
    if (field == QLatin1String("quality")) return QStringLiteral("画质");
    return field;
}

QString chinese_part(const ReasonPart& part) {
    // Computed for every kind but used only by the four with an error table. The check comes first
    // because front() must not be called on an empty list. A missing or non-numeric argument gives
    // 0, which ends in the default of each table.
    const int code = part.arguments.isEmpty() ? 0 : part.arguments.front().toInt();
    switch (part.kind) {
        case Failure::SystemError:
            return system_error_words(code);
        case Failure::ReaderError:
            return reader_error_words(code);
        case Failure::WriterError:
            return writer_error_words(code);
        case Failure::FileError:
            return file_error_words(code);
        case Failure::SettingNotANumber:
            // Only the field name is translated; the rejected text is quoted as typed. With
            // "resize_w" and "abc" the result is 设置“宽”：“abc”不是数字. value() yields an empty text for
            // an absent argument, where an index would be out of range.
            return fill_in(chinese_text(part.kind),
                           {setting_name(part.arguments.value(0)), part.arguments.value(1)});
        default:
            return fill_in(chinese_text(part.kind), part.arguments);
    }
}

// What stands before a part of this kind; the part in front of it has no say. Subject "a.ico",
// IconEntry 1, CannotDecode, NextIconEntry 2, ImageEmpty gives "a.ico：条目 1：无法解码；条目 2：图片为空": the
// semicolon starts the next entry and the colons lead from a thing to what went wrong with it.
QString chinese_separator(Failure kind) {
    switch (kind) {
        case Failure::NextIconEntry:
        case Failure::NextIconEntryOfUnknownSize:
            return QStringLiteral("；");
        case Failure::OtherEntriesWritten:
        case Failure::WithDetail:
            return QString();
        default:
            return QStringLiteral("：");
    }
}

}  // namespace

// Order matters: the parts are read from the outermost subject to the cause, and they are joined
// as they come, without sorting or dropping repeats. A separator is added only from the second
// part on, so a reason with one part is just that part's words.
QString chinese_reason(const Reason& reason) {
    QString out;
    bool first = true;
    for (const ReasonPart& part : reason.parts()) {
        if (!first) out += chinese_separator(part.kind);
        first = false;
        out += chinese_part(part);
    }
    // Applied once to the joined text, so a file name passes through it whichever part brought it
    // in, and a new kind needs no call of its own.
    return printable_name(out);
}

}  // namespace tessavo
