#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cards/AIIMouseFeed.h"
#include "core/AIIComputer.h"
#include "core/AIIGameInput.h"
#include "core/AIIKeyboardFeed.h"
#include "core/KXException.h"

namespace quenby::test {

// What a fake computer and its feeds were asked, in order, shared with the test so that it
// outlives the computer (whose destructor is an entry too).
class CallLog {
public:
    void Add(std::string call)
    {
        std::lock_guard lock(mMutex);
        mCalls.push_back(std::move(call));
    }
    std::vector<std::string> Calls() const
    {
        std::lock_guard lock(mMutex);
        return mCalls;
    }
    void Clear()
    {
        std::lock_guard lock(mMutex);
        mCalls.clear();
    }

private:
    mutable std::mutex mMutex;
    std::vector<std::string> mCalls;
};

// The keyboard as the host drives it: each call as text, "EnterCharacter 13",
// "EnterKey 36 shift=1 control=0", "PressReset control=1", ...
class FakeKeyboardFeed final : public AIIKeyboardFeed {
public:
    explicit FakeKeyboardFeed(std::shared_ptr<CallLog> log) : mLog(std::move(log)) {}

    void EnterKey(int keyIndex, bool shift, bool control, bool repeat = false) override
    {
        mLog->Add("EnterKey " + std::to_string(keyIndex) + " shift=" + std::to_string(shift) +
                  " control=" + std::to_string(control) + (repeat ? " repeat" : ""));
    }
    bool EnterCharacter(uint16_t character, bool repeat = false) override
    {
        mLog->Add("EnterCharacter " + std::to_string(character) + (repeat ? " repeat" : ""));
        return true;
    }
    bool TakeTypeAheadOverflow() override { return std::exchange(typeAheadOverflow, false); }
    void PressReset(int, bool control) override
    {
        mLog->Add("PressReset control=" + std::to_string(control));
        if (resetFails)
            throw *resetFails;
    }
    void ReleaseReset() override { mLog->Add("ReleaseReset"); }
    void PasteText(const uint16_t* text, long length) override
    {
        mLog->Add("PasteText " + std::to_string(length));
        pasted.assign(text, text + std::max(length, 0L));
    }
    bool IsPasting() override { return pasting; }
    void EndPaste() override
    {
        mLog->Add("EndPaste");
        pasting = false;
    }
    void ShiftKeyDown() override { mLog->Add("ShiftKeyDown"); }
    void ShiftKeyUp() override { mLog->Add("ShiftKeyUp"); }
    void SetAnyKeyDown(bool down) override { mLog->Add("SetAnyKeyDown " + std::to_string(down)); }
    bool CanEnterLowercase() override { return true; }
    void SetCanEnterLowercase(bool) override {}
    bool IsShiftKeyModEnabled() override { return shiftKeyMod; }
    void SetShiftKeyModEnabled(bool on) override { shiftKeyMod = on; }
    uint8_t TranslateKey(int, bool, bool) override { return 0; }
    void Serialize(AIIStream&) override {}
    void Deserialize(AIIStream&) override {}

    bool shiftKeyMod = false;
    // Set by a test: a paste is being typed, until EndPaste.
    bool pasting = false;
    // Set by a test: the next TakeTypeAheadOverflow answers it once.
    bool typeAheadOverflow = false;
    // The last text pasted.
    std::u16string pasted;
    // Set by a test: what the reset throws, as a machine whose restart fails does.
    std::optional<KXException> resetFails;

private:
    std::shared_ptr<CallLog> mLog;
};

// A mouse card's feed: "MousePosition 512 512", "MouseButton 0 1", "MouseMoveBy 5 -2".
class FakeMouseFeed final : public AIIMouseFeed {
public:
    explicit FakeMouseFeed(std::shared_ptr<CallLog> log) : mLog(std::move(log)) {}

    void SetPosition(int x, int y) override
    {
        mLog->Add("MousePosition " + std::to_string(x) + " " + std::to_string(y));
    }
    void SetButton(int button, bool down) override
    {
        mLog->Add("MouseButton " + std::to_string(button) + " " + std::to_string(down));
    }
    void MoveBy(int dx, int dy) override { mLog->Add("MouseMoveBy " + std::to_string(dx) + " " + std::to_string(dy)); }

private:
    std::shared_ptr<CallLog> mLog;
};

// "SetButton 0 1", "SetAxis 1 0.5".
class FakeGameInputFeed final : public AIIGameInputFeed {
public:
    explicit FakeGameInputFeed(std::shared_ptr<CallLog> log) : mLog(std::move(log)) {}

    void SetAxis(int axis, double value) override
    {
        mLog->Add("SetAxis " + std::to_string(axis) + " " + std::to_string(value));
    }
    void SetButton(int button, bool pressed) override
    {
        mLog->Add("SetButton " + std::to_string(button) + " " + std::to_string(pressed));
    }
    void SetAxisOffset(int, double) override {}
    void Serialize(AIIStream&) override {}
    void Deserialize(AIIStream&) override {}

private:
    std::shared_ptr<CallLog> mLog;
};

// A computer stand-in for the host side: it runs nothing and records the calls that shape
// a machine's life (switching, freezing, devices, its own end) in the log. The keyboard
// and game feeds record into the same log.
class FakeComputer final : public AIIComputer {
public:
    FakeComputer(std::shared_ptr<CallLog> log, int computerType)
        : mLog(std::move(log)), mType(computerType), mKeyboard(mLog), mGame(mLog), mMouse(mLog)
    {
    }
    ~FakeComputer() override
    {
        if (onDestroy)
            onDestroy();
        mLog->Add("~AIIComputer");
    }

    AIIInspector* CreateInspector(IAIIInspectorEventHandler*) override { return nullptr; }
    void SetSpeakerAudio(IAIIAudio* audio) override { mLog->Add(audio ? "SetSpeakerAudio" : "SetSpeakerAudio null"); }
    void SetCassetteOutAudio(IAIIAudio* audio) override { cassetteOut = audio; }
    void SetVideo(IAIIVideo* video) override
    {
        this->video = video;
        mLog->Add(video ? "SetVideo" : "SetVideo null");
    }
    void SetGameOutputObserver(int, IAIIGameOutput*) override {}
    bool AttachDiskDrive(IAIIDiskDrive*, int, int) override { return true; }
    bool AttachPrinter(IAIIPrinter*, int) override { return true; }
    bool AttachMouse(IAIIMouse* host, int) override
    {
        mouse = host;
        return true;
    }
    bool AttachBlockDevice(IAIIBlockDevice*, int, int) override { return true; }
    bool AttachMockingboardAudio(IAIIAudio**, int) override { return false; }
    bool AttachSerialPort(IAIISerialPort*, int) override { return true; }
    void DetachAllDevices() override { mLog->Add("DetachAllDevices"); }
    void DetachSlotDevices(int) override {}
    void SetCassetteInputSource(IAIISoundSource*, double) override {}
    void RemoveCassetteInputSource() override {}
    void Serialize(AIIStream&) override {}
    void Deserialize(AIIStream&) override {}
    void SwitchOn() override
    {
        mLog->Add("SwitchOn");
        if (switchOnFails)
            throw *switchOnFails;
    }
    void SwitchOff() override { mLog->Add("SwitchOff"); }
    bool Freeze(bool wait) override
    {
        frozen = true;
        mLog->Add("Freeze " + std::to_string(wait));
        return parks;
    }
    void Unfreeze(bool wait) override
    {
        frozen = false;
        mLog->Add("Unfreeze " + std::to_string(wait));
    }
    bool IsFrozen() override { return frozen; }
    int GetComputerType() override { return mType; }
    std::string GetROMPath() override { return romPath; }
    bool UsesDefaultROM() override { return false; }
    AIIKeyboardFeed* GetKeyboardFeed() override { return &mKeyboard; }
    AIIGameInputFeed* GetGameInputFeed() override { return &mGame; }
    AIIMouseFeed* GetMouseFeed() override { return hasMouseCard ? &mMouse : nullptr; }
    bool HasMouseCard() override { return hasMouseCard; }
    bool GetRelativeMouseMode() override { return relativeMouseMode; }
    void SetRelativeMouseMode(bool relative) override { relativeMouseMode = relative; }
    int GetCassetteInputThreshold() override { return 0; }
    void SetCassetteInputThreshold(int) override {}
    void ResetCassetteInputThreshold() override {}
    float GetSpeakerVolume() override { return speakerVolume; }
    void SetSpeakerVolume(float volume) override { speakerVolume = volume; }
    IAIISerialPort* GetSlotSerialPort(int) override { return nullptr; }
    bool IsMonochromeMonitor() override { return monochromeMonitor; }
    void SetMonochromeMonitor(int monitor) override { monochromeMonitor = monitor == 1; }
    uint32_t GetMonochromeColor() override { return monochromeColor; }
    void SetMonochromeColor(uint32_t color) override { monochromeColor = color; }
    bool GetShowScanlines() override { return showScanlines; }
    void SetShowScanlines(bool show) override { showScanlines = show; }
    bool IsHiResMode() override { return false; }
    bool GetCharsetTextFlag() override { return false; }
    void SetCharsetTextFlag(bool) override {}
    int64_t GetFrameCount() override { return performance.frames; }
    // The shown video is the primary one, as the machine's switcher keeps it.
    void ShowBuiltInVideo() override { showing80Column = false; }
    void Show80ColumnVideo() override { showing80Column = has80ColumnCard; }
    bool IsShowingBuiltInVideo() override { return !showing80Column; }
    bool IsShowing80ColumnVideo() override { return showing80Column; }
    bool Has80ColumnCard() override { return has80ColumnCard; }
    void SelectPrimaryVideo(bool builtIn) override { showing80Column = !builtIn && has80ColumnCard; }
    bool IsBuiltInVideoPrimary() override { return !showing80Column; }
    void SetAutoSwitchVideo(bool) override {}
    void SetCharacterSet(int number, const uint8_t*, int, int, int) override
    {
        characterSet = number;
        mLog->Add("SetCharacterSet " + std::to_string(number));
    }
    int GetCharacterSetNumber() override { return characterSet; }
    void Set80ColumnCharacterSet(const uint8_t*, int, int, int) override { mLog->Add("Set80ColumnCharacterSet"); }
    std::vector<std::string> GetScreenTextLines() override { return screenText; }
    bool CanCopyScreenAsText() override { return !screenText.empty(); }
    int GetScreenMode(bool& doubleResolution, bool& eightyColumns) override
    {
        doubleResolution = eightyColumns = false;
        return 0;
    }
    bool CanEnterLowercase() override { return canEnterLowercase; }
    void SetCanEnterLowercase(bool on) override { canEnterLowercase = on; }
    void ApplySlotSettings(const AIIPrefs&) override {}
    int GetSpeedMode() override { return speedMode; }
    void SetSpeedMode(int mode) override
    {
        speedMode = mode;
        mLog->Add("SetSpeedMode " + std::to_string(mode));
    }
    void SetSlowDownWhenIdle(bool on) override
    {
        slowDownWhenIdle = on;
        mLog->Add("SetSlowDownWhenIdle " + std::to_string(on));
    }
    bool IsIdle() override { return idle; }
    float GetKeyboardDelay() override { return 0; }
    void SetKeyboardDelay(float) override {}
    uint64_t GetEmulatedMicroseconds() override { return 0; }
    uint64_t GetPerformanceSample(uint64_t& nowMicros, double& microsPerUnit, int& cpuKind, int64_t& cpuHz) override
    {
        nowMicros = performance.nowMicros;
        microsPerUnit = performance.microsPerUnit;
        cpuKind = performance.cpuKind;
        cpuHz = performance.cpuHz;
        return performance.units;
    }
    uint64_t GetCycleCountAndTime(uint64_t& nowMicros) override
    {
        nowMicros = 0;
        return 0;
    }
    uint64_t GetCycleCount() override { return 0; }
    uint64_t GetCycleCountUnlocked() override { return 0; }
    uint64_t GetEmulatedSecondsSinceMark(bool) override { return 0; }
    void PartHook(int, int) override {}
    void Lock() override { mMutex.lock(); }
    void Unlock() override { mMutex.unlock(); }
    uint64_t GetClockUnitsAndTime(uint64_t& nowMicros) override
    {
        nowMicros = 0;
        return 0;
    }
    uint64_t GetClockUnits() override { return 0; }

    FakeKeyboardFeed& Keyboard() { return mKeyboard; }

    // What the fake answers and keeps; set and read by the test.
    bool frozen = false;
    // Whether a freeze parks every thread in time; false plays a thread that never comes.
    bool parks = true;
    bool showScanlines = false;
    bool relativeMouseMode = false;
    float speakerVolume = 1.0f;
    int characterSet = 0;
    int speedMode = 0;
    bool slowDownWhenIdle = false;
    bool monochromeMonitor = false;
    uint32_t monochromeColor = 0;
    bool canEnterLowercase = true;
    bool has80ColumnCard = false;
    bool showing80Column = false;
    std::string romPath;
    IAIIVideo* video = nullptr;
    // The tape recorder's sink while one is attached: a test plays the cassette output.
    IAIIAudio* cassetteOut = nullptr;
    // The text screen's rows; none: the screen shows no text.
    std::vector<std::string> screenText;
    // With a mouse card the computer has a mouse feed, and the host mouse it was given.
    bool hasMouseCard = false;
    IAIIMouse* mouse = nullptr;
    // What GetPerformanceSample, GetFrameCount and IsIdle answer.
    struct Performance {
        uint64_t units = 0;
        uint64_t nowMicros = 0;
        double microsPerUnit = 1;
        int cpuKind = 0;
        int64_t cpuHz = 1023000;
        int64_t frames = 0;
    } performance;
    bool idle = false;
    // Called as the computer is deleted, before its log entry.
    std::function<void()> onDestroy;
    // Set by a test before the switch-on: what it throws, as a machine whose threads the
    // system refuses does.
    std::optional<KXException> switchOnFails;

private:
    std::shared_ptr<CallLog> mLog;
    int mType;
    FakeKeyboardFeed mKeyboard;
    FakeGameInputFeed mGame;
    FakeMouseFeed mMouse;
    std::recursive_mutex mMutex;
};

} // namespace quenby::test
