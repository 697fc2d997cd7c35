#include "app/international/CharacterSetPicture.h"

#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/international/AIIBitmapConversions.h"
#include "core/AIIBuiltinGlyphs.h"
#include "core/AIICharacterSet.h"
#include "tests/support/Fixtures.h"

namespace fs = std::filesystem;

namespace {

std::string SavePicture(const std::string& name, int width, int height, QImage::Format format, const char* kind)
{
    QImage picture(width, height, format);
    picture.fill(Qt::black);
    const fs::path path = quenby::test::TestTempDir() / name;
    EXPECT_TRUE(picture.save(QString::fromStdString(path.string()), kind)) << name;
    return path.string();
}

} // namespace

TEST(CharacterSetPicture, VerifyCharSetFileTellsWhyAPictureCannotServe)
{
    const fs::path folder = quenby::test::TestTempDir();
    std::ofstream(folder / "notes.txt") << "no picture at all";
    std::ofstream(folder / "empty.png");
    fs::create_directories(folder / "folder.png");
    struct Case {
        std::string path;
        int code;
    };
    const Case cases[] = {
        {SavePicture("grey.tiff", 128, 64, QImage::Format_Grayscale8, "tiff"), kCharSetFileUsable},
        {SavePicture("rgb.png", 128, 64, QImage::Format_RGB32, "png"), kCharSetFileUsable},
        {SavePicture("mono.png", 128, 64, QImage::Format_Mono, "png"), kCharSetFileUsable},
        {SavePicture("tall.png", 128, 300, QImage::Format_ARGB32, "png"), kCharSetFileUsable},
        {SavePicture("wide.png", 129, 64, QImage::Format_Grayscale8, "png"), kCharSetFileWrongWidth},
        {SavePicture("narrow.tiff", 127, 64, QImage::Format_Grayscale8, "tiff"), kCharSetFileWrongWidth},
        {SavePicture("short.png", 128, 63, QImage::Format_Grayscale8, "png"), kCharSetFileTooShort},
        {(folder / "notes.txt").string(), kCharSetFileUnreadable},
        {(folder / "empty.png").string(), kCharSetFileUnreadable},
        {(folder / "folder.png").string(), kCharSetFileMissing},
        {(folder / "absent.png").string(), kCharSetFileMissing},
        {"", kCharSetFileMissing},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VerifyCharSetFile(c.path), c.code) << c.path;
}

TEST(CharacterSetPicture, TheCharactersBitmapIsGreyLaidOverBlack)
{
    QImage picture(128, 64, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    struct Case {
        QRgb colour;
        int grey;
    };
    const Case cases[] = {
        {qRgba(255, 255, 255, 255), 255}, // opaque white
        {qRgba(255, 255, 255, 0), 0},     // transparent white: the black beneath
        {qRgba(255, 255, 255, 128), 128}, // half covering
        {qRgba(100, 100, 100, 255), 100}, // grey stays its value
        {qRgba(0, 0, 0, 255), 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        picture.setPixel(int(i), 5, cases[i].colour);

    const QImage bitmap = aiiCompatibleCharactersBitmap(picture);
    ASSERT_EQ(bitmap.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(bitmap.size(), picture.size());
    EXPECT_EQ(bitmap.bytesPerLine(), 128);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_NEAR(bitmap.constScanLine(5)[i], cases[i].grey, 1) << i;
    EXPECT_TRUE(aiiCompatibleCharactersBitmap(QImage()).isNull());
}

TEST(CharacterSetPicture, APictureWithATransparentGroundLoadsAsLightGlyphsOnBlack)
{
    // The built-in picture as white glyphs on a transparent ground, as drawing programs
    // save them.
    const std::vector<uint8_t> builtIn = BuiltinCharacterPicture();
    QImage picture(kBuiltinPictureWidth, kBuiltinPictureHeight, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, builtIn[size_t(y * kBuiltinPictureWidth + x)] ? qRgba(255, 255, 255, 255)
                                                                                : qRgba(255, 255, 255, 0));
    const fs::path path = quenby::test::TestTempDir() / "transparent.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(path.string())));

    const std::optional<QImage> bitmap = ReadCharacterSetPicture(path.string());
    ASSERT_TRUE(bitmap);
    AIICharacterSet loaded(false), expected(false);
    ASSERT_TRUE(loaded.Load(bitmap->constBits(), int(bitmap->bytesPerLine()), bitmap->height(), bitmap->depth()));
    ASSERT_TRUE(expected.Load(builtIn.data(), kBuiltinPictureWidth, kBuiltinPictureHeight, 0));
    for (int code = 0x20; code <= 0x7F; ++code)
        EXPECT_EQ(0, std::memcmp(loaded.Glyph(code), expected.Glyph(code), AIICharacterSet::kGlyphBytes)) << code;
    EXPECT_FALSE(ReadCharacterSetPicture((quenby::test::TestTempDir() / "absent.png").string()));
}
