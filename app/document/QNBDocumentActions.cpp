#include "app/document/QNBDocumentActions.h"

#include <cstring>

#include "app/QNBInternational.h"
#include "app/document/QNBDocument.h"
#include "app/screen/AppleIIScreenView.h"
#include "core/AIIComputer.h"
#include "platform/LocalizedStrings.h"

namespace {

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
    item.state = item.tag == kCustomLanguageNumber
                     ? number == kCustomLanguageNumber && item.representedObject.toStdString() == customName
                     : item.tag == number;
    return computer->IsShowingBuiltInVideo();
}

bool HasMachine(QNBDocument& document, QNBActionItem&) { return document.computer() != nullptr; }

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
bool ValidateStopMovie(QNBDocument& document, QNBActionItem&) { return document.isRecordingMovie(); }

void PerformLoadDisk(QNBDocument& document, const QNBActionItem&) { document.OnLoadDisk(); }
void PerformLoadHardDisk(QNBDocument& document, const QNBActionItem&) { document.OnLoadRivaDedi(); }
void PerformMountDOS(QNBDocument& document, const QNBActionItem&) { document.OnMountFolderAsDOS(); }
void PerformMountProDos(QNBDocument& document, const QNBActionItem&) { document.OnMountFolderAsProDos(); }
void PerformBlankDisk(QNBDocument& document, const QNBActionItem&) { document.OnInsertBlankDisk(); }
void PerformBlankHardDisk(QNBDocument& document, const QNBActionItem&) { document.OnInsertBlankRivaDedi(); }

template <void (AppleIIScreenView::*Command)()>
void PerformView(QNBDocument& document, const QNBActionItem&)
{
    if (AppleIIScreenView* view = document.appleIIScreenView())
        (view->*Command)();
}
template <bool (AppleIIScreenView::*Allowed)() const>
bool ValidateView(QNBDocument& document, QNBActionItem&)
{
    AppleIIScreenView* view = document.appleIIScreenView();
    return view && (view->*Allowed)();
}
void PerformSpeak(QNBDocument& document, const QNBActionItem& sender)
{
    if (AppleIIScreenView* view = document.appleIIScreenView())
        view->onSpeakScreenText(sender.tag);
}
bool ValidateExport(QNBDocument& document, QNBActionItem&)
{
    AppleIIScreenView* view = document.appleIIScreenView();
    return view && view->canCopy();
}

// A new configuration, the restart, the default configuration and the performance drawer.
void PerformRestart(QNBDocument& document, const QNBActionItem&) { document.OnRestart(); }
bool ValidateRestart(QNBDocument& document, QNBActionItem&)
{
    return document.computer() && !document.IsMachineFrozen() && !document.isInBreak();
}
void PerformEditConfiguration(QNBDocument& document, const QNBActionItem&) { document.OnEditConfiguration(); }
bool ValidateEditConfiguration(QNBDocument& document, QNBActionItem&)
{
    return document.computer() && !document.isInBreak();
}
void PerformMakeDefaultConfiguration(QNBDocument& document, const QNBActionItem&)
{
    document.onMakeDefaultConfiguration();
}
void PerformShowPerformance(QNBDocument& document, const QNBActionItem&) { document.OnShowPerformance(); }
bool ValidateShowPerformance(QNBDocument& document, QNBActionItem& item)
{
    item.title = QString::fromStdString(
        LocalizedText(document.isPerformanceDrawerOpen() ? "MenuTextHidePerformance" : "MenuTextShowPerformance"));
    const AppleIIScreenView* view = document.appleIIScreenView();
    return document.computer() && !(view && view->inFullScreenMode());
}

struct Row {
    const char* action;
    void (*perform)(QNBDocument&, const QNBActionItem&);
    bool (*validate)(QNBDocument&, QNBActionItem&);
};

constexpr Row kRows[] = {
    {"OnCharacterSet", PerformCharacterSet, ValidateCharacterSet},
    {"OnFreeze", PerformFreeze, HasMachine},
    {"onShowInspector", PerformShowInspector, HasMachine},
    {"onMakeMovie", PerformMakeMovie, ValidateMakeMovie},
    {"onStopMovieRecording", PerformStopMovie, ValidateStopMovie},
    {"OnLoadDisk", PerformLoadDisk, HasMachine},
    {"OnLoadRivaDedi", PerformLoadHardDisk, HasMachine},
    {"OnMountFolderAsDOS", PerformMountDOS, HasMachine},
    {"OnMountFolderAsProDos", PerformMountProDos, HasMachine},
    {"OnInsertBlankDisk", PerformBlankDisk, HasMachine},
    {"OnInsertBlankRivaDedi", PerformBlankHardDisk, HasMachine},
    {"copy", PerformView<&AppleIIScreenView::copy>, ValidateView<&AppleIIScreenView::canCopy>},
    {"OnCopyAsText", PerformView<&AppleIIScreenView::OnCopyAsText>, ValidateView<&AppleIIScreenView::canCopyAsText>},
    {"paste", PerformView<&AppleIIScreenView::paste>, ValidateView<&AppleIIScreenView::canPaste>},
    {"onExportScreenPicture", PerformView<&AppleIIScreenView::onExportScreenPicture>, ValidateExport},
    {"onSpeakScreenText", PerformSpeak, ValidateView<&AppleIIScreenView::canSpeakScreen>},
    {"onStopSpeakScreenText", PerformView<&AppleIIScreenView::onStopSpeakScreenText>,
     ValidateView<&AppleIIScreenView::canStopSpeaking>},
    {"OnRestart", PerformRestart, ValidateRestart},
    {"OnEditConfiguration", PerformEditConfiguration, ValidateEditConfiguration},
    {"onMakeDefaultConfiguration", PerformMakeDefaultConfiguration, HasMachine},
    {"OnShowPerformance", PerformShowPerformance, ValidateShowPerformance},
};

const Row* Find(const std::string& action)
{
    for (const Row& row : kRows)
        if (action == row.action)
            return &row;
    return nullptr;
}

} // namespace

bool QNBDocumentActions::respondsToAction(const std::string& action) const { return Find(action) != nullptr; }

void QNBDocumentActions::performAction(const QNBActionItem& sender)
{
    if (const Row* row = Find(sender.action))
        row->perform(mDocument, sender);
}

bool QNBDocumentActions::validateAction(QNBActionItem& item)
{
    const Row* row = Find(item.action);
    item.enabled = row && row->validate(mDocument, item);
    return item.enabled;
}

std::optional<int> QNBDocumentActions::speedMode() const
{
    if (AIIComputer* computer = mDocument.computer())
        return computer->GetSpeedMode();
    return std::nullopt;
}

bool QNBDocumentActions::Perform(QNBDocument& document, const std::string& action)
{
    const Row* row = Find(action);
    if (!row)
        return false;
    QNBActionItem sender;
    sender.action = action;
    row->perform(document, sender);
    return true;
}
