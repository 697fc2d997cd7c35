// vistrel-thumbnailer: thumbnails of Apple II disk images for the desktop. File managers
// run it through the Exec line of our installed .thumbnailer file, which names our MIME types.
//   vistrel-thumbnailer [-s SIZE] INPUT OUTPUT.png          the thumbnail, SIZE pixels square
//   vistrel-thumbnailer [-s SIZE] --preview INPUT OUTPUT    the larger preview: a PNG for a
//                                                           diskette, an HTML page for a hard disk
// Without -s the drawing has its natural size (a 600-pixel diskette). Nothing is printed;
// the exit status is 0 with the output written, 1 when there is nothing to show, 2 for a
// wrong command line.
#include "plugins/catalog/DiskImageFiles.h"
#include "plugins/vistrel/QuickLookGenerator.h"

#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QString>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The preview's diskette has a margin of 10 on every side of its 600.
constexpr double kThumbnailUnits = 600;
constexpr double kPreviewUnits = 620;

void DropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

int main(int argc, char** argv)
{
    double size = 0;
    bool preview = false;
    std::string input;
    std::string output;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-s") == 0 && i + 1 < argc) {
            char* end = nullptr;
            size = std::strtod(argv[++i], &end);
            if (*end != 0 || !(size >= 1 && size <= 4096))
                return 2;
        } else if (std::strcmp(argv[i], "--preview") == 0) {
            preview = true;
        } else if (input.empty()) {
            input = argv[i];
        } else if (output.empty()) {
            output = argv[i];
        } else {
            return 2;
        }
    }
    if (input.empty() || output.empty())
        return 2;

    // Files of other types end here, before the cost of starting Qt.
    std::string contentType = ContentTypeForPath(input);
    if (contentType.empty() || contentType == kGzipContentType)
        return 1;

    // Drawn offscreen, never on a display, and never talking to the user.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(DropMessage);
    QGuiApplication application(argc, argv);

    double scale = size > 0 ? size / (preview ? kPreviewUnits : kThumbnailUnits) : 1.0;
    QString outputPath = QString::fromLocal8Bit(output.c_str());
    if (!preview) {
        auto image = GenerateThumbnailForURL(input, contentType, scale);
        return image && image->save(outputPath, "PNG") ? 0 : 1;
    }
    auto result = GeneratePreviewForURL(input, contentType, scale);
    if (!result)
        return 1;
    if (result->image)
        return result->image->save(outputPath, "PNG") ? 0 : 1;
    QFile file(outputPath);
    QByteArray page = QString::fromStdString(*result->html).toUtf8();
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(page) == page.size() ? 0 : 1;
}
