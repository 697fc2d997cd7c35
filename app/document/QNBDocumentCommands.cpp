// The machine window's commands.
//
// Not built yet: the commands have no menu items.
#include "app/document/QNBDocument.h"

#include "app/document/QNBPerformanceController.h"
#include "app/inspector/QNBInspectorController.h"
#include "core/AIIComputer.h"
#include "core/AIIKeyboardFeed.h"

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

void QNBDocument::onWillEnterFullScreen() {}

void QNBDocument::onDidExitFullScreen() {}

void QNBDocument::onGameDeviceConnected() {}

void QNBDocument::onGameDeviceDisconnected() {}

void QNBDocument::massInputWithTranslate(char16_t* text, long length, bool upshift)
{
    if (!_computer)
        return;
    for (long i = 0; i < length; ++i) {
        char16_t& unit = text[i];
        if (unit == 10) {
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
    }
    if (AIIKeyboardFeed* feed = _computer->GetKeyboardFeed())
        feed->PasteText(reinterpret_cast<const uint16_t*>(text), length);
}
