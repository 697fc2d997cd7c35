#include "app/shell/QNBAppDelegate.h"

#include <QGuiApplication>
#include <QScreen>

#include <array>
#include <cassert>

#include "app/services/ApplicationServices.h"
#include "app/international/QNBInternational.h"
#include "app/config/QNBConfigEditorRegistry.h"
#include "app/config/QNBConfigEnvironment.h"
#include "app/document/QNBDocumentActions.h"
#include "app/printers/QNBConfigSSCController.h"
#include "app/printers/QNBEpsonFX80ConfigController.h"
#include "app/printers/QNBIWIIConfigController.h"
#include "app/shell/IGameControlManager.h"
#include "app/shell/QNBConfigSerialDeviceEditor.h"
#include "app/shell/QNBDocumentController.h"
#include "app/shell/QNBPrintClipboard.h"
#include "app/shell/QNBUpdateCheck.h"
#include "platform/AppFolders.h"
#include "platform/LocalizedStrings.h"
#include "platform/StandardizedPath.h"
#include "platform/UserDefaults.h"

namespace {

QNBAppDelegate* gDelegate = nullptr;

// Window sizes in points (width, height) of the three size steps, with the devices drawer
// below the screen and beside it.
struct DrawerFit {
    double width;
    double height;
    unsigned edge;
};
constexpr std::array<std::array<DrawerFit, 2>, 3> kDrawerFits = {{
    {{{606, 586, 1}, {735, 497, 2}}},
    {{{892, 784, 1}, {1021, 694, 2}}},
    {{{1176, 981, 1}, {1307, 892, 2}}},
}};

// The phosphors of monochrome monitors: P1 green, P3 amber and P4 white, as calibrated
// RGB.
struct PhosphorRow {
    const char* key;
    double red;
    double green;
    double blue;
};
constexpr PhosphorRow kPhosphors[] = {
    {TEXT_KEY("QNBGreenPhosphor"), 0.196, 1.0, 0.196},
    {TEXT_KEY("QNBAmberPhosphor"), 1.0, 0.71, 0.12},
    {TEXT_KEY("QNBWhitePhosphor"), 1.0, 1.0, 1.0},
};

} // namespace

QNBAppDelegate* QNBAppDelegate::qnbAppDelegate() { return gDelegate; }

QNBAppDelegate::QNBAppDelegate(UserDefaults& defaults) : mDefaults(defaults)
{
    assert(!gDelegate && "one application delegate at a time");
    gDelegate = this;
    setupUserDefaults();
    mPrintClipboard = std::make_unique<QNBPrintClipboard>([] {
        // Another owner took the clipboard: no machine prints to it any longer.
        for (const auto& document : QNBDocumentController::shared().documents())
            QNBDocumentActions::Perform(*document, "disablePrinterClipboardMode");
    });
}

QNBAppDelegate::~QNBAppDelegate()
{
    QNBConfigEnvironment& environment = QNBConfigEnvironment::Current();
    if (environment.international == mInternationalTables.get())
        environment.international = nullptr;
    if (mGameControlManager &&
        environment.gameControl == dynamic_cast<QNBConfigGameControl*>(mGameControlManager.get()))
        environment.gameControl = nullptr;
    mUpdateCheck.reset();
    mPrintClipboard.reset();
    if (gDelegate == this)
        gDelegate = nullptr;
}

void QNBAppDelegate::determineDefaultScreenSize(double visibleWidth, double visibleHeight, int& sizeIndex,
                                                unsigned& edge)
{
    for (int step = int(kDrawerFits.size()) - 1; step >= 0; --step) {
        for (const DrawerFit& fit : kDrawerFits[size_t(step)]) {
            if (fit.width <= visibleWidth && fit.height <= visibleHeight) {
                sizeIndex = step;
                edge = fit.edge;
                return;
            }
        }
    }
    sizeIndex = 0;
    edge = 1;
}

void QNBAppDelegate::setupUserDefaults()
{
    mDefaults.removeObjectForKey("NSShowNonLocalizedStrings");
    auto fill = [this](const char* key, const QVariant& value) {
        if (!mDefaults.objectForKey(key).isValid())
            mDefaults.setObject(key, value);
    };
    fill(kStartupActionKey, QVariant(qint64(2)));
    if (!mDefaults.objectForKey(kDevicesDrawerEdgeKey).isValid()) {
        double width = 0, height = 0;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            width = screen->availableSize().width();
            height = screen->availableSize().height();
        }
        int sizeIndex = 0;
        unsigned edge = 1;
        determineDefaultScreenSize(width, height, sizeIndex, edge);
        mDefaults.setInteger(kDevicesDrawerEdgeKey, edge);
    }
    fill(kShowIOActivityKey, QVariant(true));
    fill("DiskDriveSound", QVariant(true));
    fill("MatrixPrinterSound", QVariant(true));
    fill("LidSound", QVariant(true));
    fill("RequireCtrlToSaveState", QVariant(false));
    fill("PauseIfMinimized", QVariant(true));
    fill(kHiResColorModeKey, QVariant(qint64(0)));
}

std::string QNBAppDelegate::romDirURL() { return AppFolders::ROMFolder(); }

void QNBAppDelegate::setupRomDir() { AppFolders::SetupROMFolder(); }

void QNBAppDelegate::applicationWillFinishLaunching()
{
    setupRomDir();
    if (!mGameControlManager)
        mGameControlManager = CreateGameControlManager();
    mPhosphorColors.clear();
    for (const PhosphorRow& row : kPhosphors)
        mPhosphorColors.push_back({row.key, QString::fromStdString(LocalizedText(row.key)),
                                   QColor::fromRgbF(float(row.red), float(row.green), float(row.blue), 1.0f)});
    mInternationalTables = QNBInternational::internationalFromFile(
        "International.plist", AppFolders::ResourceFolder(), AppFolders::CharacterSetsFolder());
    QNBConfigEnvironment& environment = QNBConfigEnvironment::Current();
    environment.international = mInternationalTables.get();
    environment.gameControl = dynamic_cast<QNBConfigGameControl*>(mGameControlManager.get());
    registerConfigurationEditors();
}

void QNBAppDelegate::registerConfigurationEditors()
{
    // The device editor's configure button finds a printer's settings dialog by its name.
    QNBConfigEditorRegistry::RegisterPrinterSettingsDialog("QNBEpsonFX80ConfigController",
                                                           QNBEpsonFX80ConfigController::RunSettingsDialog);
    QNBConfigEditorRegistry::RegisterPrinterSettingsDialog("QNBIWIIConfigController",
                                                           QNBIWIIConfigController::RunSettingsDialog);
    QNBConfigEditorRegistry::RegisterCardSettingsDialog(
        "QNBConfigSSCController", [](QWidget* parent, const AIIDictionary& options, AIIDictionary& result) {
            QNBConfigSSCController dialog(options, parent);
            return dialog.doSSCConfigDialogAndputResultIn(result) == 1;
        });
    // What a Super Serial Card is wired to: its item under the card names this editor.
    QNBConfigEditorRegistry::Register("QNBConfigSerialDeviceController",
                                      QNBConfigEditorRegistry::FactoryOf<QNBConfigSerialDeviceEditor>());
}

void QNBAppDelegate::applicationDidFinishLaunching() { updateMenuShortcuts(); }

void QNBAppDelegate::applicationWillTerminate()
{
    mUpdateCheck.reset();
    if (mGameControlManager)
        mGameControlManager->saveUserDefaults();
}

void QNBAppDelegate::setGameControlManager(std::unique_ptr<IGameControlManager> manager)
{
    mGameControlManager = std::move(manager);
    QNBConfigEnvironment::Current().gameControl = dynamic_cast<QNBConfigGameControl*>(mGameControlManager.get());
}

unsigned QNBAppDelegate::getPreferredDevDrawerEdge() const
{
    return unsigned(mDefaults.integerForKey(kDevicesDrawerEdgeKey));
}

void QNBAppDelegate::setPreferredDevDrawerEdge(unsigned edge) { mDefaults.setInteger(kDevicesDrawerEdgeKey, edge); }

// ---- the print clipboard and the application's properties ----

void QNBAppDelegate::didEnabledClipboardModeForDoc() { mPrintClipboard->startClipboardMode(); }

void QNBAppDelegate::addToPrintClipboard(uint8_t character) { mPrintClipboard->addToPrintClipboard(character); }

bool QNBAppDelegate::soundEffectsEnabled() const { return ApplicationServices::Current().soundEffectsEnabled(); }

void QNBAppDelegate::setSoundEffectsEnabled(bool enabled)
{
    if (auto* services = dynamic_cast<QuenbyApplicationServices*>(&ApplicationServices::Current()))
        services->setSoundEffectsEnabled(enabled);
}

bool QNBAppDelegate::delegateHandlesKey(const std::string& key)
{
    return key == "soundEffectsEnabled" || key == "diskfolder" || key == "hiresRenderingMode";
}

std::optional<std::string> QNBAppDelegate::diskfolder() const
{
    const QVariant stored = mDefaults.objectForKey(kFavoriteDiskFolderKey);
    if (!stored.isValid())
        return std::nullopt;
    const std::string text = stored.toString().toStdString();
    if (text.empty())
        return text;
    std::string path = StandardizedPath(text);
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

uint32_t QNBAppDelegate::hiresRenderingMode() const
{
    return mDefaults.integerForKey(kHiResColorModeKey) == 1 ? kHiResRGB : kHiResNTSC;
}

void QNBAppDelegate::setHiresRenderingMode(uint32_t code)
{
    if (code == kHiResNTSC)
        mDefaults.setInteger(kHiResColorModeKey, 0);
    else if (code == kHiResRGB)
        mDefaults.setInteger(kHiResColorModeKey, 1);
}

std::string QNBAppDelegate::GlobalText(const std::string& key)
{
    static const LocalizedStrings table = LocalizedStrings::Load(AppFolders::ResourcePath("Global.txt"));
    return table.Text(key);
}
