#pragma once

#include <string>

class AIIComputer;
class QNBConfiguration;
class QWidget;

// What the inspector needs of the machine document that owns it. The document outlives its
// inspector controller and is called on the main thread only.
class IInspectorDocument {
public:
    virtual ~IInspectorDocument() = default;

    // The running machine, or null while none is built.
    virtual AIIComputer* computer() = 0;
    // The running machine's configuration: its device entries hold the host drives, and
    // its machine and card types describe the soft switches in the breakpoints sheet while
    // no inspector is attached. Null when none is known; the sheet then shows every slot
    // empty.
    virtual QNBConfiguration* configuration() { return nullptr; }
    // The document's name as window titles show it (a long one shortened in the middle).
    virtual std::string displayName() = 0;
    // The machine window (made key on resume), or null.
    virtual QWidget* mainWindow() = 0;
    // The machine stopped in the inspector (pause movie recording, show the break) ...
    virtual void onBreak() = 0;
    // ... and runs again.
    virtual void onResume() = 0;
};
