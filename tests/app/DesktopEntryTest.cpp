// The desktop entry and the MIME types the install step puts in place: the entry passes
// the desktop's own check and names every type, and once the types are in a MIME
// database the desktop's lookup gives ours for disk images by name, compressed ones too,
// and for ProDOS-ordered images by their contents.
#include <gtest/gtest.h>

#include <QMimeDatabase>
#include <QRegularExpression>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/AppIdentity.h"
#include "platform/DiskTypes.h"
#include "tests/support/TestFiles.h"
#include "tests/app/TestApplication.h"

namespace fs = std::filesystem;

namespace {

const fs::path kDesktopFolder = quenby::test::SourceDir() / "resources/desktop";

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> Matches(const std::string& text, const char* pattern)
{
    std::set<std::string> found;
    QRegularExpression expression(pattern);
    for (auto match = expression.globalMatch(QString::fromStdString(text)); match.hasNext();)
        found.insert(match.next().captured(1).toStdString());
    return found;
}

bool Have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0; }

} // namespace

TEST(DesktopEntry, ValidAndNamingEveryTypeWeDescribe)
{
    const fs::path entry = kDesktopFolder / DesktopFileId();
    ASSERT_TRUE(fs::exists(entry)) << entry;
    if (!Have("desktop-file-validate"))
        GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
    EXPECT_EQ(std::system(("desktop-file-validate '" + entry.string() + "'").c_str()), 0);

    const std::set<std::string> described =
        Matches(ReadText(kDesktopFolder / (std::string(kApplicationIdentifier) + ".xml")), "<mime-type type=\"([^\"]+)\"");
    std::set<std::string> listed;
    for (const std::string& list : Matches(ReadText(entry), "\nMimeType=([^\n]*)"))
        for (const QString& type : QString::fromStdString(list).split(';', Qt::SkipEmptyParts))
            listed.insert(type.toStdString());
    EXPECT_EQ(listed, described);
    // Every identifier of our documents and disk images has its type.
    for (const char* identifier : {kConfigurationTypeIdentifier, kDiskTypeSectorImage, kDiskTypeNibbleImage,
                                   kDiskTypeHalfTrackImage, kDiskTypeWozImage, kDiskTypeHardDisk1, kDiskTypeHardDisk2})
        EXPECT_TRUE(described.count(MimeTypeForTypeIdentifier(identifier))) << identifier;
}

TEST(DesktopEntry, TheMimeDatabaseKnowsOurDiskImages)
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(dataHome, nullptr);
    if (!Have("update-mime-database"))
        GTEST_SKIP() << "update-mime-database (shared-mime-info) is not installed";
    const fs::path mime = fs::path(dataHome) / "mime";
    fs::create_directories(mime / "packages");
    fs::copy_file(kDesktopFolder / (std::string(kApplicationIdentifier) + ".xml"),
                  mime / "packages" / (std::string(kApplicationIdentifier) + ".xml"));
    // Installed, our types join the system's in one database, where a ".po" name matches
    // ours and gettext's and the contents decide. A database of ours alone would hide
    // gettext's "*.po" (Qt lets a user's database override a pattern), so the system's
    // description goes in beside ours.
    const fs::path system = "/usr/share/mime/packages/freedesktop.org.xml";
    if (!fs::exists(system))
        GTEST_SKIP() << "shared-mime-info's own description is not installed";
    fs::copy_file(system, mime / "packages" / system.filename());
    ASSERT_EQ(std::system(("update-mime-database '" + mime.string() + "' 2>/dev/null").c_str()), 0);

    // A ProDOS volume directory header in block 2 of a 140 KB image, and a translation.
    const fs::path files = fs::path(dataHome) / "files";
    fs::create_directories(files);
    std::string image(143360, '\0');
    image[1028] = char(0xF5);
    image[1059] = 0x27;
    image[1060] = 0x0D;
    for (const char* name : {"game.dsk", "volume.po", "game.dsk.gz", "game.woz", "big.hdv", "disk.2mg.gz", "m.qnb"})
        std::ofstream(files / name, std::ios::binary) << image;
    std::ofstream(files / "de.po") << "msgid \"Disk\"\nmsgstr \"Diskette\"\n";

    TestApplication application;
    QMimeDatabase database;
    const struct {
        const char* name;
        std::string type;
    } cases[] = {
        {"game.dsk", MimeTypeForTypeIdentifier(kDiskTypeSectorImage)},
        {"volume.po", MimeTypeForTypeIdentifier(kDiskTypeSectorImage)},
        {"game.dsk.gz", MimeTypeForTypeIdentifier(kDiskTypeSectorImage) + "+gzip"},
        {"disk.2mg.gz", MimeTypeForTypeIdentifier(kDiskTypeHardDisk2) + "+gzip"},
        {"game.woz", MimeTypeForTypeIdentifier(kDiskTypeWozImage)},
        {"big.hdv", MimeTypeForTypeIdentifier(kDiskTypeHardDisk1)},
        {"m.qnb", MimeTypeForTypeIdentifier(kConfigurationTypeIdentifier)},
        {"de.po", "text/x-gettext-translation"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(database.mimeTypeForFile(QString::fromStdString((files / c.name).string())).name().toStdString(),
                  c.type)
            << c.name;
}
