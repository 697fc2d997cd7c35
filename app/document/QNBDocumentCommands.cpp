// The machine window's commands.
//
// The display, speed and input commands act on the running machine and, when they change a
// setting, store it in the configuration so that the setting survives saving and the next
// build. None takes the machine lock: the computer's own operations synchronise with its
// threads.
#include "app/document/QNBDocument.h"

#include <QColorDialog>
#include <QMainWindow>
#include <QSaveFile>

#include <cmath>
#include <filesystem>

#include "app/configuration/QNBConfiguration.h"
#include "app/document/QNBPerformanceController.h"
#include "app/inspector/QNBInspectorController.h"
#include "app/printers/QNBPrinter.h"
#include "app/screen/AppleIIScreenView.h"
#include "app/shell/QNBAppDelegate.h"
#include "core/AIIComputer.h"
#include "core/AIIKeyboardFeed.h"
#include "core/AIIRGBValue.h"
#include "core/KXException.h"
#include "platform/Alerts.h"
#include "platform/AppFolders.h"
#include "platform/AppIdentity.h"
#include "platform/LocalizedStrings.h"
#include "platform/QNBSuppressableAlertController.h"
#include "platform/UserDefaults.h"

namespace {

// The monitor kinds of AIIComputer::SetMonochromeMonitor and the configuration.
constexpr int kColorMonitor = 0;
constexpr int kMonochromeMonitor = 1;

// The phosphor items' tags and the keys of their colours in the application's list.
constexpr const char* kPhosphorKeys[] = {
    TEXT_KEY("QNBGreenPhosphor"),
    TEXT_KEY("QNBAmberPhosphor"),
    TEXT_KEY("QNBWhitePhosphor"),
};

// A colour component as a byte: rounded to the nearest of 0-255.
uint8_t ComponentByte(float component) { return uint8_t(int(component * 255.0f + 0.5f)); }

AIIRGBValue RGBValueOf(const QColor& color)
{
    const QColor rgb = color.toRgb();
    return AIIRGBValue{ComponentByte(rgb.redF()), ComponentByte(rgb.greenF()), ComponentByte(rgb.blueF()), 0xFF};
}

} // namespace

void QNBDocument::OnChangeSpeedMode()
{
    if (mPerformanceController)
        mPerformanceController->OnChangeSpeedMode();
}

void QNBDocument::onShowInspector()
{
    if (_inspectorController)
        _inspectorController->showInspector();
}

// ---- display, speed and input ----------------------------------------------------------------

void QNBDocument::OnReset()
{
    if (!_computer || _computer->IsFrozen())
        return;
    PressReset(0, true);
    ReleaseReset();
}

void QNBDocument::PressReset(int shift, bool control)
{
    AIIKeyboardFeed* keyboard = _computer ? _computer->GetKeyboardFeed() : nullptr;
    if (!keyboard)
        return;
    try {
        keyboard->PressReset(shift, control);
    } catch (const KXException& error) {
        machineCannotRunOn(error);
    }
}

void QNBDocument::ReleaseReset()
{
    AIIKeyboardFeed* keyboard = _computer ? _computer->GetKeyboardFeed() : nullptr;
    if (!keyboard)
        return;
    try {
        keyboard->ReleaseReset();
    } catch (const KXException& error) {
        machineCannotRunOn(error);
    }
}

void QNBDocument::machineCannotRunOn(const KXException& error)
{
    // Switched off before the alert, so that nothing reaches the half restarted machine
    // while the alert waits; the window then offers its configuration and the restart.
    // The printers stay with their paper, for that restart or the close's question.
    destroyVirtualMachine(Printers::Kept);
    RunCriticalAlert(alertWindow(), std::nullopt, "%@", std::nullopt, std::nullopt, LocalizedTextForException(error));
}

void QNBDocument::OnShowBuiltInVideo()
{
    if (!_computer)
        return;
    _computer->ShowBuiltInVideo();
    if (_appleIIScreenView)
        _appleIIScreenView->update();
    _configuration->SetBuiltInVideoPrimary(_computer->IsBuiltInVideoPrimary());
    updateChangeCount(ChangeDone);
}

void QNBDocument::OnShow80ColumnVideo()
{
    if (!_computer)
        return;
    _computer->Show80ColumnVideo();
    if (_appleIIScreenView)
        _appleIIScreenView->update();
    _configuration->SetBuiltInVideoPrimary(_computer->IsBuiltInVideoPrimary());
    updateChangeCount(ChangeDone);
}

void QNBDocument::OnCanEnterLowercase()
{
    if (!_computer)
        return;
    _computer->SetCanEnterLowercase(!_computer->CanEnterLowercase());
    _configuration->SetCanTypeLowercase(_computer->CanEnterLowercase());
    updateChangeCount(ChangeDone);
}

void QNBDocument::OnScreenSize(int tag) { SetScreenSize(tag); }

void QNBDocument::OnSpeakerVolume(double value)
{
    if (!_computer)
        return;
    _configuration->SetSpeakerVolume(float(value));
    _computer->SetSpeakerVolume(_configuration->GetSpeakerVolume());
    updateChangeCount(ChangeDone);
}

void QNBDocument::setSpeedMode(int mode)
{
    if (!_computer)
        return;
    _computer->SetSpeedMode(mode);
    OnChangeSpeedMode();
    _configuration->SetTopSpeedMode(mode);
    updateChangeCount(ChangeDone);
}

void QNBDocument::toggleSlowDownWhenIdle()
{
    if (!_computer)
        return;
    _configuration->SetSlowDownWhenIdle(!_configuration->GetSlowDownWhenIdle());
    _computer->SetSlowDownWhenIdle(_configuration->GetSlowDownWhenIdle());
    updateChangeCount(ChangeDone);
}

void QNBDocument::OnRelativeMouseMode()
{
    if (!_computer)
        return;
    const bool relative = _computer->GetRelativeMouseMode();
    if (!relative)
        QNBSuppressableAlertController::showSuppressableAlert("RelativeMouseReminder", "RelativeMouseReminder", false);
    // The reminder's event loop may have let the window close.
    if (_computer)
        _computer->SetRelativeMouseMode(!relative);
}

void QNBDocument::OnColorMonitor()
{
    if (!_computer)
        return;
    _computer->SetMonochromeMonitor(_computer->IsMonochromeMonitor() ? kColorMonitor : kMonochromeMonitor);
    if (_appleIIScreenView)
        _appleIIScreenView->update();
    _configuration->SetMonitorColor(_computer->IsMonochromeMonitor() ? kMonochromeMonitor : kColorMonitor);
    updateChangeCount(ChangeDone);
}

void QNBDocument::OnChangeMonochromeColor(int tag)
{
    if (!_computer || !_computer->IsMonochromeMonitor())
        return;
    if (tag < 0 || tag >= int(std::size(kPhosphorKeys))) {
        // The window's colour panel shows the configured phosphor and tells this document
        // of the user's choice; it goes with the window.
        if (!mColorPanel) {
            mColorPanel = new QColorDialog(mainWindow());
            mColorPanel->setWindowFlag(Qt::Window);
            mColorPanel->setOption(QColorDialog::NoButtons);
            // The window may outlive its document by an event-loop pass.
            std::weak_ptr<QNBDocument> weak = weak_from_this();
            QObject::connect(mColorPanel, &QColorDialog::currentColorChanged, mColorPanel, [weak](const QColor& color) {
                if (std::shared_ptr<QNBDocument> document = weak.lock())
                    document->changeColor(color);
            });
        }
        const AIIRGBValue phosphor = _configuration->GetPhosphorColor();
        {
            // Showing the configured colour is no choice of the user's.
            const QSignalBlocker quiet(mColorPanel);
            mColorPanel->setCurrentColor(QColor::fromRgbF(phosphor.r / 255.0f, phosphor.g / 255.0f,
                                                          phosphor.b / 255.0f, 1.0f));
        }
        mColorPanel->show();
        mColorPanel->raise();
        return;
    }
    const QNBAppDelegate* delegate = QNBAppDelegate::qnbAppDelegate();
    if (!delegate)
        return;
    for (const QNBPhosphorColor& preset : delegate->mMonochromeColorList()) {
        if (preset.key != kPhosphorKeys[tag])
            continue;
        const AIIRGBValue color = RGBValueOf(preset.color);
        _computer->SetMonochromeColor(color.Word());
        _configuration->SetPhosphorColor(color);
        updateChangeCount(ChangeDone);
        return;
    }
}

void QNBDocument::changeColor(const QColor& color)
{
    if (!_computer || !_computer->IsMonochromeMonitor() || !mColorPanel || !mColorPanel->isVisible())
        return;
    const AIIRGBValue value = RGBValueOf(color);
    _computer->SetMonochromeColor(value.Word());
    _configuration->SetPhosphorColor(value);
}

QColorDialog* QNBDocument::colorPanel() const { return mColorPanel; }

void QNBDocument::OnShowScanlines()
{
    if (!_computer)
        return;
    const bool show = !_computer->GetShowScanlines();
    _computer->SetShowScanlines(show);
    if (_appleIIScreenView)
        _appleIIScreenView->setShowScanlines(show);
    _configuration->SetShowScanlines(show);
    updateChangeCount(ChangeDone);
}

// ---- saving ------------------------------------------------------------------------------------

void QNBDocument::saveDocument()
{
    if (filePath().empty()) {
        saveDocumentAs();
        return;
    }
    if (!saveToPath(filePath()))
        RunCriticalAlert(alertWindow(), std::nullopt, LocalizedFormat("SaveFailedErr"), std::nullopt, std::nullopt,
                         displayName(), lastSaveError());
}

void QNBDocument::saveDocumentAs()
{
    std::weak_ptr<QNBDocument> weak = weak_from_this();
    saveDocumentWithDelegate(mainWindow(), [weak](bool saved) {
        std::shared_ptr<QNBDocument> document = weak.lock();
        // A cancelled panel leaves no error behind.
        if (document && !saved && !document->lastSaveError().empty())
            RunCriticalAlert(document->alertWindow(), std::nullopt, LocalizedFormat("SaveFailedErr"), std::nullopt,
                             std::nullopt, document->displayName(), document->lastSaveError());
    });
}

// ---- drawers and full screen ----------------------------------------------------------------

int QNBDocument::drawerState(const QDockWidget* drawer)
{
    return drawer && drawer->isVisible() ? kDrawerOpen : kDrawerClosed;
}

void QNBDocument::OnShowDevices()
{
    if (_devicesDrawer)
        _devicesDrawer->setVisible(!_devicesDrawer->isVisible());
}

void QNBDocument::onWillEnterFullScreen()
{
    _preFullScreenDeviceDrawerIsOpen = drawerState(_devicesDrawer) == kDrawerOpen;
    if (_preFullScreenDeviceDrawerIsOpen)
        _devicesDrawer->hide();
}

void QNBDocument::onDidExitFullScreen()
{
    if (_preFullScreenDeviceDrawerIsOpen && _devicesDrawer)
        _devicesDrawer->show();
}

void QNBDocument::toggleFullScreen()
{
    if (QMainWindow* window = mainWindow())
        window->setWindowState(window->windowState() ^ Qt::WindowFullScreen);
}

void QNBDocument::endFullScreen()
{
    if (QMainWindow* window = mainWindow(); window && window->isFullScreen())
        window->setWindowState(window->windowState() & ~Qt::WindowFullScreen);
}

bool QNBDocument::inFullScreenMode() const
{
    const QMainWindow* window = mainWindow();
    return window && window->isFullScreen();
}

bool QNBDocument::usesNonDefaultROM() const { return _computer && !_computer->UsesDefaultROM(); }

// ---- the clipboard printer, the arrow keys -----------------------------------------------------

void QNBDocument::onPrintToClipboard()
{
    QNBPrinter* printer = getLowestPrinter();
    if (!printer)
        return;
    if (printer->IsClipboardMode()) {
        printer->SetClipboardMode(false);
        return;
    }
    if (QNBAppDelegate* delegate = QNBAppDelegate::qnbAppDelegate())
        delegate->didEnabledClipboardModeForDoc();
    printer->SetClipboardMode(true);
}

void QNBDocument::disablePrinterClipboardMode()
{
    if (QNBPrinter* printer = getLowestPrinter())
        printer->SetClipboardMode(false);
}

void QNBDocument::onUseArrowsAsJoystick()
{
    _configuration->SetUseArrowKeysForGameControl(!_configuration->GetUseArrowKeysForGameControl());
    updateChangeCount(ChangeDone);
}

void QNBDocument::onInverseUpDownForArrowsAsJoystick()
{
    _configuration->SetInvertVerticalArrows(!_configuration->GetInvertVerticalArrows());
    updateChangeCount(ChangeDone);
}

// ---- game devices and typing -----------------------------------------------------------------

void QNBDocument::onGameDeviceConnected() { validateToolbarItems(); }

void QNBDocument::onGameDeviceDisconnected() { onGameDeviceConnected(); }

void QNBDocument::massInputWithTranslate(char16_t* text, long length, bool upshift)
{
    if (!_computer)
        return;
    // The typed text is written over the buffer from its start: it can only be shorter.
    long typed = 0;
    char16_t previous = 0;
    for (long i = 0; i < length; ++i) {
        char16_t unit = text[i];
        const bool afterCR = previous == 13;
        previous = unit;
        if (unit == 10) {
            // A line ends in CR LF (a text from another system, most web pages), LF or CR:
            // each is one Return, or a program waiting at INPUT would get an empty answer.
            if (afterCR)
                continue;
            unit = 13;
        } else if (unit <= 127) {
            if (upshift && unit >= 'a' && unit <= 'z')
                unit = char16_t(unit - 32);
        } else if (unit == 0x21E7 || unit == 0x21E9 || unit == 0x2B06 || unit == 0x2B07) {
            // The arrows that press and release the apple keys in a pasted text: the
            // keyboard feed reads them itself.
        } else if (const int code = QNBInternational::translateUnicode(unit, keyboardTranslationTable()); code != -1) {
            unit = char16_t(code);
        }
        text[typed++] = unit;
    }
    if (AIIKeyboardFeed* feed = _computer->GetKeyboardFeed())
        feed->PasteText(reinterpret_cast<const uint16_t*>(text), length > 0 ? typed : length);
}
