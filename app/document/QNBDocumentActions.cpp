/*
 * Connects menu action names with the code that runs them on a document. A constant table pairs
 * each name with a function that performs the command and one that validates its item; Find looks
 * the name up for performAction, validateAction and Perform. Validators read the live state of the
 * document, its machine, configuration or views, write the tick, title or value into the item
 * where it has one, and return whether it is enabled. Performing doesn't consult the validator, so
 * a caller that wants the check has to validate first. Nothing is cached here: a tick or title is
 * only as fresh as the last validation.
 */
#include "app/document/QNBDocumentActions.h"

#include <cstring>

#include "app/international/QNBInternational.h"
#include "app/cassette/QNBTapeDrive.h"
#include "app/config/AppleIIDevicesView.h"
#include "app/configuration/QNBConfiguration.h"
#include "app/document/QNBDocument.h"
#include "app/printers/QNBPrinter.h"
#include "app/screen/AppleIIScreenView.h"
#include "app/shell/IGameControlManager.h"
#include "app/shell/QNBAppDelegate.h"
#include "core/AIIComputer.h"
#include "platform/LocalizedQString.h"
#include "platform/LocalizedStrings.h"

namespace {

// The tag carries the character set's number and representedObject the custom name. The validator
// compares the same two fields, so whoever builds the items has to fill both.
void PerformCharacterSet(QNBDocument& document, const QNBActionItem& sender)
{
    document.OnCharacterSet(sender.tag, sender.representedObject.toStdString());
}

// Without a machine the item is disabled and keeps its check mark.
bool ValidateCharacterSet(QNBDocument& document, QNBActionItem& item)
{
    AIIComputer* computer = document.computer();
    if (!computer)
        return false;
    std::string customName;
    const int number = document.GetCurrentCustomLanguageName(customName);
    // Custom sets share one tag, so the name has to tell them apart. With two items tagged
    // kCustomLanguageNumber, only the one whose representedObject equals the current name is
    // ticked; for any other tag the number alone decides.
    item.state = item.tag == kCustomLanguageNumber
                     ? number == kCustomLanguageNumber && item.representedObject.toStdString() == customName
                     : item.tag == number;
    // The tick is already set at this point, so the current set stays ticked while its item is
    // disabled because other video is showing.
    return computer->IsShowingBuiltInVideo();
}

// For commands that need a machine and nothing more. It leaves the item's state and title as they
// came in.
bool HasMachine(QNBDocument& document, QNBActionItem&) { return document.computer() != nullptr; }

// ---- display, speed and input ----

void PerformReset(QNBDocument& document, const QNBActionItem&) { document.OnReset(); }
bool ValidateReset(QNBDocument& document, QNBActionItem&)
{
    // The document answers through the argument. Starting from false keeps the item disabled
    // should the call leave it alone; the other validators of this shape rely on the same start
    // value.
    bool enabled = false;
    document.ResetEnabled(enabled);
    return enabled;
}

void PerformShowBuiltInVideo(QNBDocument& document, const QNBActionItem&) { document.OnShowBuiltInVideo(); }
bool ValidateShowBuiltInVideo(QNBDocument& document, QNBActionItem& item)
{
    AIIComputer* computer = document.computer();
    // Returning here leaves item.state untouched, so an earlier tick survives on the disabled
    // item. ValidateScreenSize, by contrast, clears it when there is no machine.
    if (!computer)
        return false;
    item.state = computer->IsShowingBuiltInVideo();
    return true;
}

void PerformShow80ColumnVideo(QNBDocument& document, const QNBActionItem&) { document.OnShow80ColumnVideo(); }
bool ValidateShow80ColumnVideo(QNBDocument& document, QNBActionItem& item)
{
    AIIComputer* computer = document.computer();
    if (!computer)
        return false;
    const bool card = computer->Has80ColumnCard();
    // The card is tested first, so the item can't be ticked without one and the video query is
    // skipped.
    item.state = card && computer->IsShowing80ColumnVideo();
    return card;
}

void PerformCanEnterLowercase(QNBDocument& document, const QNBActionItem&) { document.OnCanEnterLowercase(); }
bool ValidateCanEnterLowercase(QNBDocument& document, QNBActionItem& item)
{
    bool enabled = false;
    int state = 0;
    document.CanEnterLowercaseEnabled(enabled, state);
    // The document reports an int, and 1 is the one value that ticks the item; 0 or any other
    // number leaves it unticked. The speed, colour monitor and scanline validators read their
    // state the same way.
    item.state = state == 1;
    return enabled;
}

void PerformScreenSize(QNBDocument& document, const QNBActionItem& sender) { document.OnScreenSize(sender.tag); }
bool ValidateScreenSize(QNBDocument& document, QNBActionItem& item)
{
    const bool enabled = document.computer() && !document.inFullScreenMode();
    // The tag is the size factor itself: at factor 2 the item tagged 2 is ticked. In full screen
    // no size is ticked, because enabled is false there whatever the factor.
    item.state = enabled && item.tag == document.screenSizeFactor();
    return enabled;
}

void PerformSpeakerVolume(QNBDocument& document, const QNBActionItem& sender)
{
    // The slider's position arrives in value, not in tag, so a sender that sets only the tag
    // doesn't convey a volume.
    document.OnSpeakerVolume(sender.value);
}
// The slider shows the volume as the value.
bool ValidateSpeakerVolume(QNBDocument& document, QNBActionItem& item)
{
    bool enabled = false;
    float volume = 0.0f;
    document.SpeakerVolumeChangeEnabled(enabled, volume);
    // Written even when the item ends up disabled; the value is then 0 unless the document filled
    // in a volume.
    item.value = volume;
    return enabled;
}

// Turns a QNBDocument member without arguments into a plain function that fits Row::perform. The
// sender is dropped, so a command that needs its tag, value or representedObject has to have a
// function of its own.
template <void (QNBDocument::*Command)()>
void PerformDocument(QNBDocument& document, const QNBActionItem&)
{
    (document.*Command)();
}

// Mode is fixed at compile time so that each speed gets its own function for the table. The
// numbers don't follow the order of speed: regular is 0, high is 2 and maximum is 1, so they can't
// be compared to find the faster one.
template <int Mode>
bool ValidateSpeed(QNBDocument& document, QNBActionItem& item)
{
    bool enabled = false;
    int state = 0;
    document.SpeedEnabledForMode(Mode, enabled, state);
    item.state = state == 1;
    return enabled;
}

// Slowing down means nothing at regular speed; the setting is the configuration's.
bool ValidateSlowDownWhenIdle(QNBDocument& document, QNBActionItem& item)
{
    const QNBConfiguration* configuration = document.configuration();
    if (!configuration)
        return false;
    // Set before the speed is looked at, so at top speed mode 0 the item is disabled but still
    // shows the stored setting.
    item.state = configuration->GetSlowDownWhenIdle();
    return configuration->GetTopSpeedMode() != 0;
}

bool ValidateRelativeMouseMode(QNBDocument& document, QNBActionItem& item)
{
    AIIComputer* computer = document.computer();
    if (!computer)
        return false;
    // The tick follows the machine's mode even when there is no mouse card and the item is
    // disabled.
    item.state = computer->GetRelativeMouseMode();
    return computer->HasMouseCard();
}

bool ValidateColorMonitor(QNBDocument& document, QNBActionItem& item)
{
    bool enabled = false;
    int state = 0;
    document.ToggleColorScreenEnabled(enabled, state);
    item.state = state == 1;
    return enabled;
}

void PerformChangeMonochromeColor(QNBDocument& document, const QNBActionItem& sender)
{
    document.OnChangeMonochromeColor(sender.tag);
}
// Only enables or disables: the current colour isn't read, so item.state stays as the caller left
// it.
bool ValidateChangeMonochromeColor(QNBDocument& document, QNBActionItem&)
{
    bool enabled = false;
    document.ChangeMonochromeColorEnabled(enabled);
    return enabled;
}

bool ValidateShowScanlines(QNBDocument& document, QNBActionItem& item)
{
    bool enabled = false;
    int state = 0;
    document.ShowScanlinesEnabled(enabled, state);
    item.state = state == 1;
    return enabled;
}

// A drawer's item: shows or hides it, also in full screen, where the menus come to the
// pointer at the screen's top edge.
template <QDockWidget* (QNBDocument::*Drawer)() const>
bool ValidateDrawer(QNBDocument& document, QNBActionItem& item, const char* hideKey, const char* showKey)
{
    // The pointer goes to drawerState before the null test in the return below, so drawerState has
    // to accept a null drawer.
    const QDockWidget* drawer = (document.*Drawer)();
    const int state = QNBDocument::drawerState(drawer);
    // Only an open drawer gives the hide title. Open yields hide and enabled, closed yields show
    // and enabled, and any other state yields show and disabled.
    item.title = LocalizedQText(state == QNBDocument::kDrawerOpen ? hideKey : showKey);
    // A window without the drawer has nothing to show.
    return drawer && document.computer() && (state == QNBDocument::kDrawerOpen || state == QNBDocument::kDrawerClosed);
}
// Binds the drawer and its two title keys, since ValidateDrawer takes more arguments than
// Row::validate allows.
bool ValidateShowDevices(QNBDocument& document, QNBActionItem& item)
{
    return ValidateDrawer<&QNBDocument::devicesDrawer>(document, item, TEXT_KEY("MenuTextHideDevices"),
                                                       TEXT_KEY("MenuTextShowDevices"));
}

bool HasPrinter(QNBDocument& document, QNBActionItem&) { return document.getLowestPrinter() != nullptr; }
bool ValidatePrintToClipboard(QNBDocument& document, QNBActionItem& item)
{
    QNBPrinter* printer = document.getLowestPrinter();
    // Tick and enabling both speak of the printer getLowestPrinter returns; the mode of another
    // printer doesn't show here. Without a printer the tick is cleared.
    item.state = printer && printer->IsClipboardMode();
    return printer != nullptr;
}

// A missing delegate or manager counts as no device connected, so the arrow key and mouse items
// aren't disabled just because nobody can be asked.
bool NoGameDevice()
{
    const QNBAppDelegate* delegate = QNBAppDelegate::qnbAppDelegate();
    const IGameControlManager* manager = delegate ? delegate->gameControlManager() : nullptr;
    return !manager || manager->numConnectedGameDevices() == 0;
}
// While a game device is connected it is the joystick, whatever the configuration says.
bool ValidateUseArrowsAsJoystick(QNBDocument& document, QNBActionItem& item)
{
    const QNBConfiguration* configuration = document.configuration();
    const bool enabled = configuration && NoGameDevice();
    // enabled can be true only with a configuration, so testing it first also guards the pointer.
    // Dropping it from this line would dereference null in a window without a configuration.
    item.state = enabled && configuration->GetUseArrowKeysForGameControl();
    return enabled;
}
bool ValidateInverseUpDown(QNBDocument& document, QNBActionItem& item)
{
    const QNBConfiguration* configuration = document.configuration();
    // Inverting depends on the arrows being used as the joystick. Switching that off disables this
    // item and clears its tick, while the stored invert setting isn't changed here.
    const bool enabled = configuration && NoGameDevice() && configuration->GetUseArrowKeysForGameControl();
    item.state = enabled && configuration->GetInvertVerticalArrows();
    return enabled;
}

// Paddles by mouse belong to the screen view and travel with the machine state. A connected
// game device drives the axes instead, so the item is then disabled and unticked, as the
// arrow keys' items are.
void PerformGameIOByMouse(QNBDocument& document, const QNBActionItem&)
{
    // The view owns the flag, so the command flips what the view reports and does nothing without
    // a view. Whether a machine or game device is present is tested in the validator, not here.
    if (AppleIIScreenView* view = document.appleIIScreenView())
        view->setGameIOByMouseEnable(!view->gameIOByMouseEnabled());
}
bool ValidateGameIOByMouse(QNBDocument& document, QNBActionItem& item)
{
    const AppleIIScreenView* view = document.appleIIScreenView();
    const bool enabled = view && document.computer() && NoGameDevice();
    item.state = enabled && view->gameIOByMouseEnabled();
    return enabled;
}

// Any window can fill its screen, with or without a machine.
bool ValidateFullScreen(QNBDocument& document, QNBActionItem& item)
{
    item.state = document.inFullScreenMode();
    return document.mainWindow() != nullptr;
}

// ---- commands carried out elsewhere, validated here ----

bool ValidateFreeze(QNBDocument& document, QNBActionItem& item)
{
    bool enabled = false;
    int state = 0;
    document.FreezeEnabled(enabled, state);
    // This item shows its state by its title instead of a tick: state 1 offers to unfreeze,
    // anything else to freeze.
    item.title = LocalizedQText(state == 1 ? TEXT_KEY("UnfreezeMenuText") : TEXT_KEY("FreezeMenuText"));
    return enabled;
}

bool ValidateEditConfiguration(QNBDocument& document, QNBActionItem&)
{
    bool enabled = false;
    document.EditConfigurationEnabled(enabled);
    return enabled;
}

// The performance drawer is made on first use, so unlike the devices drawer its item is
// enabled before the drawer exists.
bool ValidateShowPerformance(QNBDocument& document, QNBActionItem& item)
{
    // Before the first use there is no drawer to pass, so drawerState has to take null here too;
    // any result but open gives the show title.
    const int state = QNBDocument::drawerState(document.performanceDrawer());
    item.title = LocalizedQText(state == QNBDocument::kDrawerOpen ? TEXT_KEY("MenuTextHidePerformance")
                                                        : TEXT_KEY("MenuTextShowPerformance"));
    // Full screen disables this item, whereas the devices drawer's item stays usable there.
    return document.computer() && !document.inFullScreenMode();
}

// ---- media ----

// The devices view counts the drives of each kind that hold no disk.
template <bool (AppleIIDevicesView::*HasFree)() const>
bool ValidateFreeDrive(QNBDocument& document, QNBActionItem&)
{
    // The cast gives null both when there is no devices view and when it is of another class, and
    // the member pointer is called only after that test. HasFree selects the kind of drive, so
    // loading, mounting and blank disks of one kind share an instantiation.
    const auto* view = dynamic_cast<const AppleIIDevicesView*>(document.devicesView());
    return document.computer() && view && (view->*HasFree)();
}

// ---- saving ----

// Edited as the close sees it: a machine on an Apple ROM, from a file of the user's.
bool ValidateSave(QNBDocument& document, QNBActionItem&) { return document.isDocumentEdited(); }

// The tag names the disk to take out, and the validator asks about the same tag, so each item is
// enabled on its own drive's account.
void PerformRemoveDisk(QNBDocument& document, const QNBActionItem& sender) { document.OnRemoveDisk(sender.tag); }
bool ValidateRemoveDisk(QNBDocument& document, QNBActionItem& item)
{
    return document.computer() && document.hasLoadedDisk(item.tag);
}
// The eject menu, which lists the drives that hold a disk: its items carry them out.
bool ValidateEjectMenu(QNBDocument& document, QNBActionItem&)
{
    return document.computer() && !document.loadedDisks().empty();
}

// The commands the window's own objects carry out: the machine's, the drives', the movie's
// and the screen view's.
void PerformFreeze(QNBDocument& document, const QNBActionItem&) { document.OnFreeze(); }
void PerformShowInspector(QNBDocument& document, const QNBActionItem&) { document.onShowInspector(); }
void PerformMakeMovie(QNBDocument& document, const QNBActionItem&) { document.onMakeMovie(); }
bool ValidateMakeMovie(QNBDocument& document, QNBActionItem&)
{
    return document.computer() && !document.isRecordingMovie();
}
void PerformStopMovie(QNBDocument& document, const QNBActionItem&) { document.onStopMovieRecording(); }
// Stopping asks only whether a recording runs, not for a machine. With a machine, exactly one of
// the make and stop items is enabled; without one, making is disabled and stopping still follows
// the recording.
bool ValidateStopMovie(QNBDocument& document, QNBActionItem&) { return document.isRecordingMovie(); }

void PerformLoadDisk(QNBDocument& document, const QNBActionItem&) { document.OnLoadDisk(); }
void PerformLoadHardDisk(QNBDocument& document, const QNBActionItem&) { document.OnLoadRivaDedi(); }
void PerformMountDOS(QNBDocument& document, const QNBActionItem&) { document.OnMountFolderAsDOS(); }
// In the table this command checks for a free drive with HasFreeRivaDedidrive, while the DOS mount
// checks with HasFreeDiskdrive. Swapping the two would enable an item on the wrong kind of drive.
void PerformMountProDos(QNBDocument& document, const QNBActionItem&) { document.OnMountFolderAsProDos(); }
void PerformBlankDisk(QNBDocument& document, const QNBActionItem&) { document.OnInsertBlankDisk(); }
void PerformBlankHardDisk(QNBDocument& document, const QNBActionItem&) { document.OnInsertBlankRivaDedi(); }

// The cassette recorder: play and record need a free one (the devices view counts it; the
// recorder itself says whether a tape is in), remove needs a tape to take out.
void PerformPlayCassette(QNBDocument& document, const QNBActionItem&) { document.OnPlayCassette(); }
void PerformRecordCassette(QNBDocument& document, const QNBActionItem&) { document.OnRecordCassette(); }
void PerformRemoveCassette(QNBDocument& document, const QNBActionItem&) { document.OnRemoveCassette(); }
bool ValidateFreeTapeDrive(QNBDocument& document, QNBActionItem&)
{
    const auto* view = dynamic_cast<const AppleIIDevicesView*>(document.devicesView());
    const QNBTapeDrive* deck = document.tapeDrive();
    return document.computer() && view && view->HasFreeTapedrive() && deck && !deck->IsTapeLoaded();
}
bool ValidateRemoveCassette(QNBDocument& document, QNBActionItem&)
{
    const QNBTapeDrive* deck = document.tapeDrive();
    // The reverse of the tape test for play and record, so removing is never enabled together with
    // them. With a tape in, only remove can be enabled; with none, play and record are, provided
    // the devices view reports a free recorder.
    return document.computer() && deck && deck->IsTapeLoaded();
}

// The counterpart of PerformDocument for commands the screen view carries out. Without a view the
// command is silently dropped.
template <void (AppleIIScreenView::*Command)()>
void PerformView(QNBDocument& document, const QNBActionItem&)
{
    if (AppleIIScreenView* view = document.appleIIScreenView())
        (view->*Command)();
}
// The view's own query decides, with no separate test for a machine; a missing view disables the
// item.
template <bool (AppleIIScreenView::*Allowed)() const>
bool ValidateView(QNBDocument& document, QNBActionItem&)
{
    AppleIIScreenView* view = document.appleIIScreenView();
    return view && (view->*Allowed)();
}
// Written out instead of using PerformView because the tag has to reach the view.
void PerformSpeak(QNBDocument& document, const QNBActionItem& sender)
{
    if (AppleIIScreenView* view = document.appleIIScreenView())
        view->onSpeakScreenText(sender.tag);
}
// Exporting a picture has no query of its own: it is allowed exactly when copying the screen is.
bool ValidateExport(QNBDocument& document, QNBActionItem&)
{
    AppleIIScreenView* view = document.appleIIScreenView();
    return view && view->canCopy();
}

// A new configuration, the restart, the default configuration and the performance drawer.
void PerformRestart(QNBDocument& document, const QNBActionItem&) { document.OnRestart(); }
bool ValidateRestart(QNBDocument& document, QNBActionItem&)
{
    bool enabled = false;
    document.RestartEnabled(enabled);
    return enabled;
}
void PerformEditConfiguration(QNBDocument& document, const QNBActionItem&) { document.OnEditConfiguration(); }
void PerformShowPerformance(QNBDocument& document, const QNBActionItem&) { document.OnShowPerformance(); }

struct Row {
    const char* action;
    // May be null for an item that is only validated, as the eject menu is, so callers test it
    // before the call.
    void (*perform)(QNBDocument&, const QNBActionItem&);
    // Has to be set in each row: validateAction calls it without a null test.
    bool (*validate)(QNBDocument&, QNBActionItem&);
};

// The names have to match the action strings of the items letter for letter, including the case of
// the first letter: OnReset but onMakeMovie. Row order has no effect while names are unique; of
// two rows with the same name, the later one would never be reached.
constexpr Row kRows[] = {
    {"OnCharacterSet", PerformCharacterSet, ValidateCharacterSet},
    {"OnFreeze", PerformFreeze, ValidateFreeze},
    {"onShowInspector", PerformShowInspector, HasMachine},
    {"onMakeMovie", PerformMakeMovie, ValidateMakeMovie},
    {"onStopMovieRecording", PerformStopMovie, ValidateStopMovie},
    {"OnLoadDisk", PerformLoadDisk, ValidateFreeDrive<&AppleIIDevicesView::HasFreeDiskdrive>},
    {"OnLoadRivaDedi", PerformLoadHardDisk, ValidateFreeDrive<&AppleIIDevicesView::HasFreeRivaDedidrive>},
    {"OnMountFolderAsDOS", PerformMountDOS, ValidateFreeDrive<&AppleIIDevicesView::HasFreeDiskdrive>},
    {"OnMountFolderAsProDos", PerformMountProDos, ValidateFreeDrive<&AppleIIDevicesView::HasFreeRivaDedidrive>},
    {"OnInsertBlankDisk", PerformBlankDisk, ValidateFreeDrive<&AppleIIDevicesView::HasFreeDiskdrive>},
    {"OnInsertBlankRivaDedi", PerformBlankHardDisk, ValidateFreeDrive<&AppleIIDevicesView::HasFreeRivaDedidrive>},
    {"OnRemoveDisk", PerformRemoveDisk, ValidateRemoveDisk},
    {"OnEjectDisk", nullptr, ValidateEjectMenu},
    {"OnPlayCassette", PerformPlayCassette, ValidateFreeTapeDrive},
    {"OnRecordCassette", PerformRecordCassette, ValidateFreeTapeDrive},
    {"OnRemoveCassette", PerformRemoveCassette, ValidateRemoveCassette},
    {"saveDocument", PerformDocument<&QNBDocument::saveDocument>, ValidateSave},
    {"saveDocumentAs", PerformDocument<&QNBDocument::saveDocumentAs>, HasMachine},
    {"copy", PerformView<&AppleIIScreenView::copy>, ValidateView<&AppleIIScreenView::canCopy>},
    {"OnCopyAsText", PerformView<&AppleIIScreenView::OnCopyAsText>, ValidateView<&AppleIIScreenView::canCopyAsText>},
    {"paste", PerformView<&AppleIIScreenView::paste>, ValidateView<&AppleIIScreenView::canPaste>},
    {"onStopPasting", PerformView<&AppleIIScreenView::stopPasting>, ValidateView<&AppleIIScreenView::canStopPasting>},
    {"onExportScreenPicture", PerformView<&AppleIIScreenView::onExportScreenPicture>, ValidateExport},
    {"onSpeakScreenText", PerformSpeak, ValidateView<&AppleIIScreenView::canSpeakScreen>},
    {"onStopSpeakScreenText", PerformView<&AppleIIScreenView::onStopSpeakScreenText>,
     ValidateView<&AppleIIScreenView::canStopSpeaking>},

    // Display, speed and input.
    {"OnReset", PerformReset, ValidateReset},
    {"OnShowBuiltInVideo", PerformShowBuiltInVideo, ValidateShowBuiltInVideo},
    {"OnShow80ColumnVideo", PerformShow80ColumnVideo, ValidateShow80ColumnVideo},
    {"OnCanEnterLowercase", PerformCanEnterLowercase, ValidateCanEnterLowercase},
    {"OnScreenSize", PerformScreenSize, ValidateScreenSize},
    {"OnSpeakerVolume", PerformSpeakerVolume, ValidateSpeakerVolume},
    {"OnRegularSpeed", PerformDocument<&QNBDocument::OnRegularSpeed>, ValidateSpeed<0>},
    {"OnHighSpeed", PerformDocument<&QNBDocument::OnHighSpeed>, ValidateSpeed<2>},
    {"OnMaximumSpeed", PerformDocument<&QNBDocument::OnMaximumSpeed>, ValidateSpeed<1>},
    {"toggleSlowDownWhenIdle", PerformDocument<&QNBDocument::toggleSlowDownWhenIdle>, ValidateSlowDownWhenIdle},
    {"OnRelativeMouseMode", PerformDocument<&QNBDocument::OnRelativeMouseMode>, ValidateRelativeMouseMode},
    {"OnColorMonitor", PerformDocument<&QNBDocument::OnColorMonitor>, ValidateColorMonitor},
    {"OnChangeMonochromeColor", PerformChangeMonochromeColor, ValidateChangeMonochromeColor},
    {"OnShowScanlines", PerformDocument<&QNBDocument::OnShowScanlines>, ValidateShowScanlines},
    {"OnShowDevices", PerformDocument<&QNBDocument::OnShowDevices>, ValidateShowDevices},
    {"toggleFullScreen", PerformDocument<&QNBDocument::toggleFullScreen>, ValidateFullScreen},
    {"onMakeDefaultConfiguration", PerformDocument<&QNBDocument::onMakeDefaultConfiguration>, HasMachine},
    {"onPrintToClipboard", PerformDocument<&QNBDocument::onPrintToClipboard>, ValidatePrintToClipboard},
    {"disablePrinterClipboardMode", PerformDocument<&QNBDocument::disablePrinterClipboardMode>, HasPrinter},
    {"onGameIOByMouse", PerformGameIOByMouse, ValidateGameIOByMouse},
    {"onUseArrowsAsJoystick", PerformDocument<&QNBDocument::onUseArrowsAsJoystick>, ValidateUseArrowsAsJoystick},
    {"onInverseUpDownForArrowsAsJoystick", PerformDocument<&QNBDocument::onInverseUpDownForArrowsAsJoystick>,
     ValidateInverseUpDown},

    // A new configuration, the restart and the performance drawer.
    {"OnRestart", PerformRestart, ValidateRestart},
    {"OnEditConfiguration", PerformEditConfiguration, ValidateEditConfiguration},
    {"OnShowPerformance", PerformShowPerformance, ValidateShowPerformance},
};

// A linear search by content, returning null for an unknown name. The result points into the
// constant table, so it stays valid and nobody has to free it.
const Row* Find(const std::string& action)
{
    for (const Row& row : kRows)
        if (action == row.action)
            return &row;
    return nullptr;
}

} // namespace

// True means the name has a row, not that performing it does anything: OnEjectDisk is answered
// with true although its perform function is null.
bool QNBDocumentActions::respondsToAction(const std::string& action) const { return Find(action) != nullptr; }

void QNBDocumentActions::performAction(const QNBActionItem& sender)
{
    // The whole sender is passed on, so tag, value and representedObject reach the command.
    // Unknown names and rows without a perform function are ignored without a report.
    if (const Row* row = Find(sender.action); row && row->perform)
        row->perform(mDocument, sender);
}

bool QNBDocumentActions::validateAction(QNBActionItem& item)
{
    const Row* row = Find(item.action);
    // The answer is both stored in the item and returned. An unknown action is disabled, with its
    // state, title and value left alone.
    item.enabled = row && row->validate(mDocument, item);
    return item.enabled;
}

// An empty result means no machine, which a plain int couldn't tell from regular speed, whose mode
// is 0.
std::optional<int> QNBDocumentActions::speedMode() const
{
    if (AIIComputer* computer = mDocument.computer())
        return computer->GetSpeedMode();
    return std::nullopt;
}

bool QNBDocumentActions::isFrozen() const { return mDocument.IsMachineFrozen(); }

// Runs a command by name on the document passed in, not on mDocument. True says that a perform
// function was found and called, not that the command succeeded, since those functions return
// nothing. Unknown names and OnEjectDisk give false.
bool QNBDocumentActions::Perform(QNBDocument& document, const std::string& action)
{
    const Row* row = Find(action);
    if (!row || !row->perform)
        return false;
    // Only the action is filled in; the other fields keep whatever a new QNBActionItem holds.
    // Commands that read them, such as OnScreenSize, OnRemoveDisk or OnSpeakerVolume, can't be
    // given a choice this way and should go through performAction.
    QNBActionItem sender;
    sender.action = action;
    row->perform(document, sender);
    return true;
}
