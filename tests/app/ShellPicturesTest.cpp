// Pictures of the shell for people to look at (in the build tree's test-pictures folder):
// a machine window with its menu bar and toolbar, each menu, and the preferences tabs.
// The test checks what a picture cannot show by itself: every menu has items and every
// picture was written.
#include <gtest/gtest.h>

#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QToolBar>

#include <filesystem>

#include "app/shell/QNBMainMenu.h"
#include "app/shell/QNBPreferencesController.h"
#include "platform/LocalizedStrings.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/app/MachineDrivesKit.h"

namespace fs = std::filesystem;
using quenby::test::DocumentTestKit;

namespace {

fs::path PictureFolder()
{
    const fs::path folder = QUENBY_TEST_PICTURES;
    fs::create_directories(folder);
    return folder;
}

bool ShellPicturesSave(QWidget& widget, const std::string& name)
{
    const fs::path path = PictureFolder() / ("Shell" + name + ".png");
    return widget.grab().save(QString::fromStdString(path.string()));
}

} // namespace

TEST(ShellPictures, TheWindowItsMenusAndThePreferences)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    // A diskette in slot 6, drive 1, for the eject menu to list.
    document->insertDisketteInDefaultDrive(quenby::test::MakeSizedFile("Pictured.dsk", 143360).string());
    QMainWindow* window = document->mainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->findChild<QToolBar*>(), nullptr);
    window->resize(1000, 700);
    TestApplication::ProcessEventsUntil([] { return false; }, 600);
    EXPECT_TRUE(ShellPicturesSave(*window, "Window"));
    EXPECT_TRUE(ShellPicturesSave(*window->findChild<QToolBar*>(), "Toolbar"));

    int index = 0;
    for (QAction* top : window->menuBar()->actions()) {
        QMenu* menu = top->menu();
        ASSERT_NE(menu, nullptr);
        menu->popup(window->mapToGlobal(QPoint(10, 10)));
        TestApplication::ProcessEventsUntil([] { return false; }, 100);
        EXPECT_FALSE(menu->actions().isEmpty()) << top->text().toStdString();
        EXPECT_TRUE(ShellPicturesSave(*menu, "Menu" + std::to_string(index++)));
        for (QAction* item : menu->actions()) {
            if (QMenu* submenu = item->menu()) {
                submenu->popup(window->mapToGlobal(QPoint(200, 10)));
                TestApplication::ProcessEventsUntil([] { return false; }, 100);
                if (item->text() == QString::fromStdString(LocalizedText("MenuCharacterSet"))) {
                    EXPECT_EQ(submenu->actions().size(), 9) << "the built-in character sets";
                    EXPECT_TRUE(ShellPicturesSave(*submenu, "CharacterSetMenu"));
                } else if (ActionItemOf(*item).action == "OnEjectDisk") {
                    EXPECT_EQ(submenu->actions().size(), 1) << "the one drive that holds a disk";
                    EXPECT_TRUE(ShellPicturesSave(*submenu, "EjectMenu"));
                } else {
                    // Open Recent, empty in a new home: its Clear Menu item.
                    EXPECT_TRUE(ShellPicturesSave(*submenu, "OpenRecentMenu"));
                }
                submenu->hide();
            }
        }
        menu->hide();
    }

    QNBPreferencesController& preferences = QNBPreferencesController::PreferencesController();
    preferences.showWindow();
    for (int tab = 0; tab < 4; ++tab) {
        preferences.showTabWithIndex(tab);
        TestApplication::ProcessEventsUntil([] { return false; }, 100);
        EXPECT_TRUE(ShellPicturesSave(*preferences.window(), "Preferences" + std::to_string(tab)));
    }
    preferences.window()->close();
}
