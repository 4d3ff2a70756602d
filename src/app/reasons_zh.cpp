#include "app/reasons_zh.h"

#include <vector>

#include <QRegularExpression>

namespace tessavo {

namespace {
struct Phrase {
    const char* english;  // a pattern for the phrase that follows the start or a ": "
    const char* chinese;  // its replacement; \N are the pattern's groups
};

// Longer phrases before the shorter ones they begin with.
constexpr Phrase PHRASES[] = {
    {R"re(Setting resize_w: "(.*)" is not a number)re", R"re(设置“宽”：“\1”不是数字)re"},
    {R"re(Setting resize_h: "(.*)" is not a number)re", R"re(设置“高”：“\1”不是数字)re"},
    {R"re(Setting quality: "(.*)" is not a number)re", R"re(设置“画质”：“\1”不是数字)re"},
    {R"re(the output of (.+) replaced it before it was read, and no trash was available to keep it)re",
     R"re(读取之前已被 \1 的输出替换，且没有回收站可保留原文件)re"},
    {R"re(its output would replace (.+), another source of this job, and no trash was available to keep it)re",
     R"re(其输出会替换本次任务的另一个源文件 \1，且没有回收站可保留它)re"},
    {R"re(Cannot create the output folder: the source "(.*)" names no folder; choose an output folder)re",
     R"re(无法创建输出文件夹：源“\1”不含文件夹，请选择输出文件夹)re"},
    {R"re([Cc]annot create the output folder "(.*)")re", R"re(无法创建输出文件夹“\1”)re"},
    {R"re(its output folder would lie outside (.+))re", R"re(其输出文件夹会位于 \1 之外)re"},
    {R"re(cannot list the folder)re", R"re(无法列出文件夹)re"},
    {R"re(cannot write, a folder has this name)re", R"re(无法写入，已有同名文件夹)re"},
    {R"re(cannot write)re", R"re(无法写入)re"},
    {R"re(cannot open)re", R"re(无法打开)re"},
    {R"re(cannot decode)re", R"re(无法解码)re"},
    {R"re(not a readable icon file)re", R"re(不是可读取的图标文件)re"},
    {R"re(out of memory converting to RGBA)re", R"re(转换为 RGBA 时内存不足)re"},
    {R"re(out of memory while resizing)re", R"re(缩放时内存不足)re"},
    {R"re(out of memory)re", R"re(内存不足)re"},
    {R"re(no such file)re", R"re(文件不存在)re"},
    {R"re(not a file)re", R"re(不是文件)re"},
    {R"re(target size)re", R"re(目标尺寸)re"},
    {R"re(the image has no pixels \((.+)\))re", R"re(图片没有像素（\1）)re"},
    {R"re(the image is too large \((.+), more than (\d+) MiB decoded\))re",
     R"re(图片太大（\1，解码后超过 \2 MiB）)re"},
    {R"re(invalid target size (\S+))re", R"re(无效的目标尺寸 \1)re"},
    {R"re(cannot resize to (\S+))re", R"re(无法缩放到 \1)re"},
    {R"re(cannot resize an empty image)re", R"re(无法缩放空图片)re"},
    {R"re(the GIF holds no image)re", R"re(GIF 中没有图像)re"},
    {R"re(the GIF has no colour table)re", R"re(GIF 没有颜色表)re"},
    {R"re(the GIF frame has an invalid size)re", R"re(GIF 帧的尺寸无效)re"},
    {R"re(cannot read SVG)re", R"re(无法读取 SVG)re"},
    {R"re(cannot render SVG)re", R"re(无法渲染 SVG)re"},
    {R"re(the SVG has no size \(no width, height or viewBox\))re",
     R"re(SVG 没有尺寸（没有 width、height 或 viewBox）)re"},
    {R"re(the SVG has an unusable size \((.+)\))re", R"re(SVG 的尺寸不可用（\1）)re"},
    {R"re(unknown output format "(.*)")re", R"re(未知的输出格式“\1”)re"},
};

struct CompiledPhrase {
    QRegularExpression pattern;
    QString replacement;
};

// A phrase counts only as a whole part of the reason: at its start or after ": ", and at
// its end or before ": ". A file named "no such file.png" keeps its name.
const std::vector<CompiledPhrase>& compiled_phrases() {
    static const std::vector<CompiledPhrase> compiled = [] {
        std::vector<CompiledPhrase> list;
        for (const Phrase& phrase : PHRASES) {
            const QString english = QString::fromUtf8(phrase.english);
            QString chinese = QString::fromUtf8(phrase.chinese);
            // The lead-in becomes group 1, so the phrase's own groups move up by one.
            for (int group = 9; group >= 1; --group)
                chinese.replace(QStringLiteral("\\%1").arg(group),
                                QStringLiteral("\\%1").arg(group + 1));
            list.push_back({QRegularExpression(QStringLiteral("(^|: )") + english +
                                               QStringLiteral("(?=$|: )")),
                            QStringLiteral("\\1") + chinese});
        }
        return list;
    }();
    return compiled;
}
}  // namespace

QString chinese_reason(const QString& reason) {
    QString text = reason;
    for (const CompiledPhrase& phrase : compiled_phrases())
        text.replace(phrase.pattern, phrase.replacement);
    return text;
}

}  // namespace tessavo
