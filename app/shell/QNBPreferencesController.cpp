#include "app/shell/QNBPreferencesController.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/shell/QNBAppDelegate.h"
#include "app/shell/QNBWorkspace.h"
#include "platform/LocalizedQString.h"
#include "platform/LocalizedStrings.h"
#include "platform/ShownText.h"
#include "platform/UserDefaults.h"

namespace {

QNBPreferencesController* gController = nullptr;

UserDefaults& Defaults() { return UserDefaults::Standard(); }

// The start-up choices, their StartupAction values and titles.
struct StartupRow {
    int action;
    const char* titleKey;
};
constexpr StartupRow kStartupChoices[] = {
    {2, TEXT_KEY("PrefsStartAppleIIe")},
    {1, TEXT_KEY("PrefsStartAppleIIPlus")},
    {0, TEXT_KEY("PrefsStartAppleII")},
    {3, TEXT_KEY("PrefsStartDefaultConfig")},
};

// A check box that stands for a flag of the user defaults; a change stores it at once.
// The mixed state counts as off.
QCheckBox* FlagBox(QWidget* parent, const char* titleKey, const char* defaultsKey, bool inverted = false)
{
    auto* box = new QCheckBox(LocalizedQText(titleKey), parent);
    box->setChecked(Defaults().boolForKey(defaultsKey) != inverted);
    QObject::connect(box, &QCheckBox::stateChanged, box, [defaultsKey, inverted](int state) {
        Defaults().setBool(defaultsKey, (state == Qt::Checked) != inverted);
    });
    return box;
}

// Notices the window closing.
class CloseWatcher : public QObject {
public:
    CloseWatcher(QObject* parent, std::function<void()> closed) : QObject(parent), mClosed(std::move(closed)) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Close)
            mClosed();
        return false;
    }

private:
    std::function<void()> mClosed;
};

} // namespace

QNBPreferencesController& QNBPreferencesController::PreferencesController()
{
    if (!gController) {
        gController = new QNBPreferencesController();
        gController->loadWindow();
    }
    return *gController;
}

QNBPreferencesController* QNBPreferencesController::existing() { return gController; }

QNBPreferencesController::QNBPreferencesController() = default;

QNBPreferencesController::~QNBPreferencesController()
{
    if (gController == this)
        gController = nullptr;
    delete mWindow;
}

void QNBPreferencesController::showWindow()
{
    mWindow->show();
    mWindow->raise();
    mWindow->activateWindow();
}

void QNBPreferencesController::showTabWithIndex(int index)
{
    if (index >= 0 && index <= 3)
        mMainTabView->setCurrentIndex(index);
}

void QNBPreferencesController::windowWillClose()
{
    if (gController == this)
        gController = nullptr;
    deleteLater();
}

void QNBPreferencesController::loadWindow()
{
    mWindow = new QWidget(nullptr, Qt::Window);
    mWindow->setWindowTitle(LocalizedQText("PrefsWindowTitle"));
    mWindow->installEventFilter(new CloseWatcher(this, [this] { windowWillClose(); }));
    mMainTabView = new QTabWidget(mWindow);
    auto* layout = new QVBoxLayout(mWindow);
    layout->addWidget(mMainTabView);

    // Tab 0: new machines and the window.
    auto* startup = new QWidget;
    auto* startupLayout = new QVBoxLayout(startup);
    auto* startupBox = new QGroupBox(LocalizedQText("PrefsStartupTitle"), startup);
    auto* startupBoxLayout = new QVBoxLayout(startupBox);
    mStartupChoice = new QButtonGroup(startupBox);
    for (const StartupRow& row : kStartupChoices) {
        auto* button = new QRadioButton(LocalizedQText(row.titleKey), startupBox);
        mStartupChoice->addButton(button, row.action);
        startupBoxLayout->addWidget(button);
    }
    startupLayout->addWidget(startupBox);
    auto* drawerForm = new QFormLayout;
    mDeviceDrawerLocation = new QComboBox(startup);
    mDeviceDrawerLocation->addItem(LocalizedQText("PrefsDrawerBelow"), 0);
    mDeviceDrawerLocation->addItem(LocalizedQText("PrefsDrawerBeside"), 1);
    drawerForm->addRow(LocalizedQText("PrefsDrawerLocation"), mDeviceDrawerLocation);
    startupLayout->addLayout(drawerForm);
    mRequiresCtrlToSaveState = FlagBox(startup, "PrefsRequireCtrlToSaveState", "RequireCtrlToSaveState");
    startupLayout->addWidget(mRequiresCtrlToSaveState);
    mPauseIfMinimized = FlagBox(startup, "PrefsPauseIfMinimized", "PauseIfMinimized");
    startupLayout->addWidget(mPauseIfMinimized);
    startupLayout->addStretch();
    mMainTabView->addTab(startup, LocalizedQText("PrefsTabGeneral"));

    // Tab 1: sounds.
    auto* sounds = new QWidget;
    auto* soundsLayout = new QVBoxLayout(sounds);
    mDiskDriveSound = FlagBox(sounds, "PrefsDiskDriveSound", "DiskDriveSound");
    mMatrixPrinterSound = FlagBox(sounds, "PrefsMatrixPrinterSound", "MatrixPrinterSound");
    mLidSound = FlagBox(sounds, "PrefsLidSound", "LidSound");
    soundsLayout->addWidget(mDiskDriveSound);
    soundsLayout->addWidget(mMatrixPrinterSound);
    soundsLayout->addWidget(mLidSound);
    soundsLayout->addStretch();
    mMainTabView->addTab(sounds, LocalizedQText("PrefsTabSound"));

    // Tab 2: the screen and movies.
    auto* display = new QWidget;
    auto* displayLayout = new QVBoxLayout(display);
    auto* hiResForm = new QFormLayout;
    mHiResRenderModeChoice = new QComboBox(display);
    mHiResRenderModeChoice->addItem(LocalizedQText("PrefsHiResNTSC"), 0);
    mHiResRenderModeChoice->addItem(LocalizedQText("PrefsHiResRGB"), 1);
    hiResForm->addRow(LocalizedQText("PrefsHiResMode"), mHiResRenderModeChoice);
    displayLayout->addLayout(hiResForm);
    mShowIOChoice = FlagBox(display, "PrefsShowIOActivity", kShowIOActivityKey);
    suppressPausedIndicatorButton = FlagBox(display, "PrefsSuppressPausedIndicator", kSuppressPausedIndicatorKey);
    alwaysUseH264Button = FlagBox(display, "PrefsAlwaysUseH264", "AlwaysUseH264");
    autoSubmitCrashReportButton = FlagBox(display, "PrefsAutoSubmitCrashReport", "SuppressCrashReport", true);
    autoSubmitCrashReportButton->hide();
    displayLayout->addWidget(mShowIOChoice);
    displayLayout->addWidget(suppressPausedIndicatorButton);
    displayLayout->addWidget(alwaysUseH264Button);
    displayLayout->addWidget(autoSubmitCrashReportButton);
    displayLayout->addStretch();
    mMainTabView->addTab(display, LocalizedQText("PrefsTabDisplay"));

    // Tab 3: the favourite disk folder.
    auto* disks = new QWidget;
    auto* disksLayout = new QVBoxLayout(disks);
    disksLayout->addWidget(new QLabel(LocalizedQText("PrefsFavoriteDiskFolder"), disks));
    auto* folderRow = new QHBoxLayout;
    mFavoriteDiskFolderText = new QLabel(LocalizedQText("PrefsNoFavoriteDiskFolder"), disks);
    mFavoriteDiskFolderText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mFavoriteDiskFolderText->setMinimumWidth(260);
    mChooseFavoriteDiskFolder = new QPushButton(LocalizedQText("PrefsChooseButtonText"), disks);
    folderRow->addWidget(mFavoriteDiskFolderText, 1);
    folderRow->addWidget(mChooseFavoriteDiskFolder);
    disksLayout->addLayout(folderRow);
    disksLayout->addStretch();
    mMainTabView->addTab(disks, LocalizedQText("PrefsTabDisks"));

    windowDidLoad();

    connect(mStartupChoice, &QButtonGroup::idClicked, this,
            [](int action) { Defaults().setInteger(kStartupActionKey, action); });
    connect(mDeviceDrawerLocation, &QComboBox::activated, this, [this](int index) {
        // The window offers below (bottom) and beside (right); left and top are never written.
        const unsigned edge = mDeviceDrawerLocation->itemData(index).toInt() != 0 ? 2 : 1;
        if (QNBAppDelegate* delegate = QNBAppDelegate::qnbAppDelegate())
            delegate->setPreferredDevDrawerEdge(edge);
        else
            Defaults().setInteger(kDevicesDrawerEdgeKey, edge);
    });
    connect(mHiResRenderModeChoice, &QComboBox::activated, this, [this](int index) {
        Defaults().setInteger(kHiResColorModeKey, mHiResRenderModeChoice->itemData(index).toInt());
    });
    connect(mChooseFavoriteDiskFolder, &QPushButton::clicked, this, &QNBPreferencesController::onChooseFavoriteDiskFolder);
}

void QNBPreferencesController::windowDidLoad()
{
    if (QAbstractButton* choice = mStartupChoice->button(int(Defaults().integerForKey(kStartupActionKey))))
        choice->setChecked(true);
    const int64_t edge = Defaults().integerForKey(kDevicesDrawerEdgeKey);
    mDeviceDrawerLocation->setCurrentIndex(mDeviceDrawerLocation->findData(edge == 0 || edge == 2 ? 1 : 0));
    const int hiRes = mHiResRenderModeChoice->findData(int(Defaults().integerForKey(kHiResColorModeKey)));
    if (hiRes >= 0)
        mHiResRenderModeChoice->setCurrentIndex(hiRes);
    if (Defaults().objectForKey(kFavoriteDiskFolderKey).isValid())
        showFavoriteDiskFolder(Defaults().stringForKey(kFavoriteDiskFolderKey));
    mWindow->adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = mWindow->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        mWindow->move(frame.topLeft());
    }
}

void QNBPreferencesController::onChooseFavoriteDiskFolder()
{
    const std::optional<std::string> folder = QNBWorkspace::Current().chooseFolder(
        mWindow, LocalizedQText("SelectFavoriteDiskFolder"), LocalizedQText("SelectButtonText"));
    if (!folder)
        return;
    Defaults().setString(kFavoriteDiskFolderKey, *folder);
    showFavoriteDiskFolder(*folder);
}

void QNBPreferencesController::showFavoriteDiskFolder(const std::string& folder)
{
    const QString path = QString::fromStdString(folder);
    mFavoriteDiskFolderText->setText(ShownName(path));
    mFavoriteDiskFolderText->setToolTip(path);
}
