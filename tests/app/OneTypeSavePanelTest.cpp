#include "app/services/OneTypeSavePanel.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>

#include <filesystem>
#include <fstream>

#include "tests/app/TestApplication.h"
#include "tests/support/Fixtures.h"

namespace fs = std::filesystem;

namespace {

// Types the name into Qt's panel and presses Save, as the user does; the panel's answer,
// empty when it stayed open.
QString TypeAndSave(OneTypeSavePanel& panel, const QString& name)
{
    panel.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(name);
    panel.accept();
    return panel.result() == QDialog::Accepted ? panel.chosenPath() : QString();
}

} // namespace

TEST(OneTypeSavePanel, TheNameGetsTheTypesExtensionWhenItHasNoneOrAnother)
{
    TestApplication application;
    const fs::path folder = quenby::test::TestTempDir() / "pictures";
    fs::create_directories(folder / "older.tiff");
    const QString in = QString::fromStdString(folder.string()) + "/";
    struct Case {
        QString typed;
        QString saved;
    };
    const Case cases[] = {
        {"pic1", "pic1.tiff"},
        {"pic1.png", "pic1.png.tiff"},
        {"pic1.tiff", "pic1.tiff"},
        {"pic1.TIFF", "pic1.TIFF"},
        {"pic1.", "pic1.tiff"},
        {"archive.tar.gz", "archive.tar.gz.tiff"},
        {in + "full.png", "full.png.tiff"},
    };
    for (const Case& c : cases) {
        OneTypeSavePanel panel(nullptr, "tiff");
        panel.setOption(QFileDialog::DontUseNativeDialog);
        panel.setDirectory(in);
        EXPECT_EQ(TypeAndSave(panel, c.typed).toStdString(), (in + c.saved).toStdString()) << c.typed.toStdString();
        EXPECT_EQ(panel.selectedFiles().value(0).toStdString(), (in + c.saved).toStdString()) << c.typed.toStdString();
    }

    // A folder's name opens the folder, whatever its extension.
    OneTypeSavePanel panel(nullptr, "tiff");
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setDirectory(in);
    EXPECT_EQ(TypeAndSave(panel, "older.tiff"), QString());
    EXPECT_EQ(fs::canonical(panel.directory().absolutePath().toStdString()), fs::canonical(folder / "older.tiff"));

    // An answer of the desktop's own panel gets the extension as well.
    EXPECT_EQ(OneTypeSavePanel::WithExtension("/a/b.png", "tiff"), "/a/b.png.tiff");
    EXPECT_EQ(OneTypeSavePanel::WithExtension("/a/b.Tiff", "tiff"), "/a/b.Tiff");
    // A type's other names count as its own; the first is the one added.
    EXPECT_EQ(OneTypeSavePanel::WithExtension("/a/b.TIF", QStringList{"tiff", "tif"}), "/a/b.TIF");
    EXPECT_EQ(OneTypeSavePanel::WithExtension("/a/b.gif", QStringList{"tiff", "tif"}), "/a/b.gif.tiff");
}

TEST(OneTypeSavePanel, ItAsksBeforeReplacingTheFileWithTheExtension)
{
    TestApplication application;
    const fs::path folder = quenby::test::TestTempDir() / "replace";
    fs::create_directories(folder);
    std::ofstream(folder / "pic1.png.tiff") << "an earlier picture";
    OneTypeSavePanel panel(nullptr, "tiff");
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setDirectory(QString::fromStdString(folder.string()));
    panel.show();
    QString question;
    TestApplication::WhenModalWindowShows([&](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        ASSERT_TRUE(box);
        question = box->text();
        box->button(QMessageBox::No)->click();
    });
    EXPECT_EQ(TypeAndSave(panel, "pic1.png"), QString()) << "the user kept the earlier picture";
    EXPECT_TRUE(question.contains("pic1.png.tiff")) << question.toStdString();
    EXPECT_TRUE(panel.isVisible());
}
