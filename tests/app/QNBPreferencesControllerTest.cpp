// The preferences window: it shows the user defaults and stores each change at once.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include "app/shell/QNBAppDelegate.h"
#include "app/shell/QNBPreferencesController.h"
#include "app/shell/QNBWorkspace.h"
#include "platform/UserDefaults.h"
#include "tests/app/DocumentTestKit.h"

using quenby::test::DocumentTestKit;

namespace {

QNBPreferencesController& OpenAfresh()
{
    if (QNBPreferencesController* open = QNBPreferencesController::existing()) {
        open->window()->close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return QNBPreferencesController::PreferencesController();
}

class ChosenFolder : public QNBWorkspace {
public:
    ChosenFolder() { Install(this); }
    ~ChosenFolder() override { Install(nullptr); }
    bool openURL(const QUrl&) override { return true; }
    bool launchHelper(const std::string&) override { return true; }
    bool startDiskIndexer(std::function<void(bool)>) override { return true; }
    std::optional<std::string> chooseFolder(QWidget*, const QString&, const QString&) override { return folder; }
    std::optional<std::string> folder;
};

} // namespace

TEST(Preferences, EachFlagIsShownAndStoredAtOnce)
{
    DocumentTestKit kit;
    UserDefaults& defaults = UserDefaults::Standard();
    struct Row {
        QCheckBox* QNBPreferencesController::*box;
        const char* key;
        bool inverted;
    };
    const Row rows[] = {
        {&QNBPreferencesController::mShowIOChoice, "ShowIOActivity", false},
        {&QNBPreferencesController::mDiskDriveSound, "DiskDriveSound", false},
        {&QNBPreferencesController::mMatrixPrinterSound, "MatrixPrinterSound", false},
        {&QNBPreferencesController::mLidSound, "LidSound", false},
        {&QNBPreferencesController::mRequiresCtrlToSaveState, "RequireCtrlToSaveState", false},
        {&QNBPreferencesController::mPauseIfMinimized, "PauseIfMinimized", false},
        {&QNBPreferencesController::suppressPausedIndicatorButton, "SuppressPausedIndicator", false},
        {&QNBPreferencesController::alwaysUseH264Button, "AlwaysUseH264", false},
        {&QNBPreferencesController::autoSubmitCrashReportButton, "SuppressCrashReport", true},
    };
    for (const Row& row : rows) {
        for (bool stored : {true, false}) {
            defaults.setBool(row.key, stored);
            QCheckBox* box = OpenAfresh().*row.box;
            EXPECT_EQ(box->isChecked(), stored != row.inverted) << row.key;
            box->setCheckState(Qt::PartiallyChecked);
            EXPECT_EQ(defaults.boolForKey(row.key), row.inverted) << row.key << ": mixed is off";
            box->setChecked(true);
            EXPECT_EQ(defaults.boolForKey(row.key), !row.inverted) << row.key;
        }
    }
    EXPECT_TRUE(OpenAfresh().autoSubmitCrashReportButton->isHidden()) << "there is no crash reporter";
}

TEST(Preferences, StartupActionHiResModeAndTheDrawerEdge)
{
    DocumentTestKit kit;
    UserDefaults& defaults = UserDefaults::Standard();
    for (int action : {0, 1, 2, 3}) {
        defaults.setInteger(kStartupActionKey, action);
        EXPECT_EQ(OpenAfresh().mStartupChoice->checkedId(), action);
    }
    OpenAfresh().mStartupChoice->button(1)->click();
    EXPECT_EQ(defaults.integerForKey(kStartupActionKey), 1);

    defaults.setInteger(kHiResColorModeKey, 1);
    QComboBox* hiRes = OpenAfresh().mHiResRenderModeChoice;
    EXPECT_EQ(hiRes->currentData().toInt(), 1);
    hiRes->setCurrentIndex(hiRes->findData(0));
    emit hiRes->activated(hiRes->currentIndex());
    EXPECT_EQ(defaults.integerForKey(kHiResColorModeKey), 0);

    // Left and right show "beside", bottom and top "below"; only right and bottom are written.
    const struct {
        int stored;
        int shown;
    } edges[] = {{0, 1}, {1, 0}, {2, 1}, {3, 0}};
    for (const auto& edge : edges) {
        defaults.setInteger(kDevicesDrawerEdgeKey, edge.stored);
        EXPECT_EQ(OpenAfresh().mDeviceDrawerLocation->currentData().toInt(), edge.shown) << edge.stored;
    }
    QComboBox* drawer = OpenAfresh().mDeviceDrawerLocation;
    for (const auto& [item, written] : {std::pair{1, 2}, std::pair{0, 1}}) {
        drawer->setCurrentIndex(drawer->findData(item));
        emit drawer->activated(drawer->currentIndex());
        EXPECT_EQ(defaults.integerForKey(kDevicesDrawerEdgeKey), written);
    }
}

TEST(Preferences, TabsTheFavouriteFolderAndAFreshLoad)
{
    DocumentTestKit kit;
    ChosenFolder chooser;
    QNBPreferencesController& preferences = OpenAfresh();
    const QString unset = preferences.mFavoriteDiskFolderText->text();
    EXPECT_FALSE(unset.isEmpty()) << "the layout's own text while no folder is set";
    for (int index : {2, 4, -1})
        preferences.showTabWithIndex(index);
    EXPECT_EQ(preferences.mMainTabView->currentIndex(), 2);
    preferences.showTabWithIndex(3);
    EXPECT_EQ(preferences.mMainTabView->currentIndex(), 3);
    EXPECT_EQ(&QNBPreferencesController::PreferencesController(), &preferences) << "one window at a time";

    preferences.mChooseFavoriteDiskFolder->click();
    EXPECT_EQ(preferences.mFavoriteDiskFolderText->text(), unset) << "cancelled";
    EXPECT_FALSE(UserDefaults::Standard().objectForKey(kFavoriteDiskFolderKey).isValid());
    chooser.folder = "/srv/disks";
    preferences.mChooseFavoriteDiskFolder->click();
    EXPECT_EQ(UserDefaults::Standard().stringForKey(kFavoriteDiskFolderKey), "/srv/disks");
    EXPECT_EQ(preferences.mFavoriteDiskFolderText->text(), "/srv/disks");

    // Closing forgets the window; the next one reads the defaults again.
    UserDefaults::Standard().setString(kFavoriteDiskFolderKey, "/elsewhere");
    QNBPreferencesController& fresh = OpenAfresh();
    EXPECT_EQ(fresh.mFavoriteDiskFolderText->text(), "/elsewhere");
    EXPECT_EQ(fresh.mMainTabView->currentIndex(), 0);
}
