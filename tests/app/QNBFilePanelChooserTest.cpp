// The file panels of a machine window: Qt's file dialog run as a sheet on the window, which
// answers after the panel closes.
#include "app/config/QNBFilePanelChooser.h"

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QWidget>

#include <filesystem>

#include "tests/app/AIFFBuilder.h"
#include "tests/app/TestApplication.h"
#include "tests/support/TestFiles.h"

using namespace quenby::test;
using namespace quenby::test::aiff;
namespace fs = std::filesystem;

TEST(QNBFilePanelChooser, QtsFileDialogRunsAsASheetAndAnswersLater)
{
    TestApplication application;
    QWidget window;
    window.show();
    QNBFileDialogPanelChooser chooser;
    const fs::path tape = WriteFile("chosen.aif", Form({Comm(1, 8, 8, k8000), Ssnd({1, 2, 3, 4, 5, 6, 7, 8})}));
    struct Answer {
        int response = -1;
        std::string path;
    };

    Answer opened;
    chooser.BeginOpenSheet(&window, "Play", {"cass", "aif"}, [&](int response, const std::string& path) {
        opened = {response, path};
    });
    auto* dialog = window.findChild<QFileDialog*>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Play");
    EXPECT_EQ(dialog->nameFilters(), QStringList{"*.cass *.aif"});
    EXPECT_EQ(opened.response, -1) << "the answer comes after the panel";
    dialog->setDirectory(QString::fromStdString(TestTempDir().string()));
    dialog->selectFile(QString::fromStdString(tape.string()));
    static_cast<QDialog*>(dialog)->accept(); // QFileDialog's own takes the typed name
    EXPECT_EQ(opened.response, QNBFilePanelChooser::kOK);
    EXPECT_EQ(opened.path, tape.string());
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return !window.findChild<QFileDialog*>(); }));

    Answer saved;
    chooser.BeginSaveSheet(&window, "Record", "cass", [&](int response, const std::string& path) {
        saved = {response, path};
    });
    dialog = window.findChild<QFileDialog*>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    dialog->setDirectory(QString::fromStdString(TestTempDir().string()));
    dialog->selectFile("session");
    static_cast<QDialog*>(dialog)->accept();
    EXPECT_EQ(saved.response, QNBFilePanelChooser::kOK);
    EXPECT_EQ(saved.path, (TestTempDir() / "session.cass").string()) << "the extension is added";
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return !window.findChild<QFileDialog*>(); }));

    Answer cancelled;
    chooser.BeginOpenSheet(&window, "Play", {"cass"}, [&](int response, const std::string& path) {
        cancelled = {response, path};
    });
    window.findChild<QFileDialog*>()->reject();
    EXPECT_EQ(cancelled.response, QNBFilePanelChooser::kCancel);
    EXPECT_EQ(cancelled.path, "");
}

TEST(QNBFilePanelChooser, EachKindOfFileOpensWhereItsLastPanelWasAnswered)
{
    TestApplication application;
    QWidget window;
    window.show();
    QNBFileDialogPanelChooser chooser;
    const fs::path tapes = TestTempDir() / "tapes";
    const fs::path elsewhere = TestTempDir() / "elsewhere";
    fs::create_directories(tapes);
    fs::create_directories(elsewhere);
    auto shownFolder = [&window] {
        auto* dialog = window.findChild<QFileDialog*>();
        return dialog ? fs::weakly_canonical(dialog->directory().absolutePath().toStdString()) : fs::path();
    };
    auto close = [&window](bool accept) {
        auto* dialog = window.findChild<QFileDialog*>();
        if (accept)
            static_cast<QDialog*>(dialog)->accept();
        else
            dialog->reject();
        TestApplication::ProcessEventsUntil([&] { return !window.findChild<QFileDialog*>(); });
    };
    const auto ignore = [](int, const std::string&) {};

    // A recording saved into the tapes' folder: the next tape panel, open or save, starts there.
    chooser.BeginSaveSheet(&window, "Record", "cass", ignore);
    window.findChild<QFileDialog*>()->setDirectory(QString::fromStdString(tapes.string()));
    window.findChild<QFileDialog*>()->selectFile("session");
    close(true);
    chooser.BeginOpenSheet(&window, "Play", {"cass", "aif"}, ignore);
    EXPECT_EQ(shownFolder(), fs::weakly_canonical(tapes));
    // A cancelled panel changes nothing.
    window.findChild<QFileDialog*>()->setDirectory(QString::fromStdString(elsewhere.string()));
    close(false);
    chooser.BeginSaveSheet(&window, "Record", "cass", ignore);
    EXPECT_EQ(shownFolder(), fs::weakly_canonical(tapes));
    close(false);
    // Another kind of file does not start there.
    chooser.BeginSaveSheet(&window, "Movie", "mov", ignore);
    EXPECT_NE(shownFolder(), fs::weakly_canonical(tapes));
    close(false);
    // A folder that is gone is not offered.
    fs::remove_all(tapes);
    chooser.BeginSaveSheet(&window, "Record", "cass", ignore);
    EXPECT_NE(shownFolder(), fs::weakly_canonical(tapes));
    close(false);
}
