#pragma once

#include <cstdint>
#include <string>
#include <vector>

class AIIGameInputFeed;
class AIIInspector;
class AIIKeyboardFeed;
class AIIMouseFeed;
class AIIPrefs;
class AIIStream;
class IAIIAudio;
class IAIIBlockDevice;
class IAIIDiskDrive;
class IAIIGameOutput;
class IAIIInspectorEventHandler;
class IAIIMouse;
class IAIIPrinter;
class IAIISerialPort;
class IAIISoundSource;
class IAIIVideo;

// The emulated computer, as the host sees it: built from a configuration record, switched
// on and off, frozen while the host changes it from outside, saved and restored whole.
// The host attaches its device objects (screen, sound sinks, drives, printers ...) to it;
// it never owns them unless an operation says so.
class AIIComputer {
public:
    // Builds a machine; throws KXException when it cannot (an unreadable ROM). The caller
    // owns the result. romCandidates: ROM image paths to identify for the model.
    static AIIComputer* Create(const AIIPrefs& prefs, int hiresColorMode,
                               const std::vector<std::string>& romCandidates = {});
    // This system keeps no per-instruction timing statistics.
    static void GetInstructionTimes() {}

    virtual ~AIIComputer() = default;

    virtual AIIInspector* CreateInspector(IAIIInspectorEventHandler* handler) = 0;
    // Sinks and the cassette source are taken only while the 6502 runs at 1,023,000 Hz.
    virtual void SetSpeakerAudio(IAIIAudio* audio) = 0;
    virtual void SetCassetteOutAudio(IAIIAudio* audio) = 0;
    virtual void SetVideo(IAIIVideo* video) = 0;
    virtual void SetGameOutputObserver(int annunciator, IAIIGameOutput* observer) = 0;
    virtual bool AttachDiskDrive(IAIIDiskDrive* drive, int slot, int driveNumber) = 0;
    virtual bool AttachPrinter(IAIIPrinter* printer, int slot) = 0;
    virtual bool AttachMouse(IAIIMouse* mouse, int slot) = 0;
    virtual bool AttachBlockDevice(IAIIBlockDevice* device, int slot, int unit) = 0;
    // audio: six sinks (two chips of three voices), attached while the machine is switched
    // off. On success the card owns all six. On failure every entry the card took (and has
    // deleted) is set to null; the caller deletes the entries left.
    virtual bool AttachMockingboardAudio(IAIIAudio** audio, int slot) = 0;
    virtual bool AttachSerialPort(IAIISerialPort* port, int slot) = 0;
    virtual void DetachAllDevices() = 0;
    virtual void DetachSlotDevices(int slot) = 0;
    virtual void SetCassetteInputSource(IAIISoundSource* source, double sampleRate) = 0;
    virtual void RemoveCassetteInputSource() = 0;
    // Freeze and restore around themselves; the caller must not hold the machine lock.
    virtual void Serialize(AIIStream& stream) = 0;
    virtual void Deserialize(AIIStream& stream) = 0;
    // Starts every part's threads. When the system refuses one (KXException "pthread",
    // from KXMakeThread) the threads already made stop and are joined, the machine stays
    // switched off and the exception passes on.
    virtual void SwitchOn() = 0;
    virtual void SwitchOff() = 0;
    // Parks every emulation thread at its freeze gate. With waitUntilAllWait it returns once
    // all of them wait there, or after a few seconds when one does not come (it is stuck
    // outside the machine, in a system call, say): false then, and the freeze stands, so
    // that the thread parks whenever it comes. A frozen machine returns at once when all of
    // its threads are parked.
    virtual bool Freeze(bool waitUntilAllWait) = 0;
    virtual void Unfreeze(bool waitUntilNoneWaits) = 0;
    virtual bool IsFrozen() = 0;
    virtual int GetComputerType() = 0;
    virtual std::string GetROMPath() = 0;
    // True when the fallback ROM runs (no Apple ROM image was found).
    virtual bool UsesDefaultROM() = 0;
    virtual AIIKeyboardFeed* GetKeyboardFeed() = 0;
    virtual AIIGameInputFeed* GetGameInputFeed() = 0;
    virtual AIIMouseFeed* GetMouseFeed() = 0;
    virtual bool HasMouseCard() = 0;
    virtual bool GetRelativeMouseMode() = 0;
    virtual void SetRelativeMouseMode(bool relative) = 0;
    virtual int GetCassetteInputThreshold() = 0;
    virtual void SetCassetteInputThreshold(int threshold) = 0;
    virtual void ResetCassetteInputThreshold() = 0;
    virtual float GetSpeakerVolume() = 0;
    virtual void SetSpeakerVolume(float volume) = 0;
    // The serial connection of a Super Serial Card or serial printer card in the slot,
    // with a reference added for the caller; null otherwise.
    virtual IAIISerialPort* GetSlotSerialPort(int slot) = 0;
    virtual bool IsMonochromeMonitor() = 0;
    // 1 monochrome, anything else colour.
    virtual void SetMonochromeMonitor(int monitor) = 0;
    virtual uint32_t GetMonochromeColor() = 0;
    virtual void SetMonochromeColor(uint32_t color) = 0;
    virtual bool GetShowScanlines() = 0;
    virtual void SetShowScanlines(bool show) = 0;
    virtual bool IsHiResMode() = 0;
    virtual bool GetCharsetTextFlag() = 0;
    virtual void SetCharsetTextFlag(bool flag) = 0;
    virtual int64_t GetFrameCount() = 0;
    virtual void ShowBuiltInVideo() = 0;
    virtual void Show80ColumnVideo() = 0;
    virtual bool IsShowingBuiltInVideo() = 0;
    virtual bool IsShowing80ColumnVideo() = 0;
    virtual bool Has80ColumnCard() = 0;
    virtual void SelectPrimaryVideo(bool builtIn) = 0;
    virtual bool IsBuiltInVideoPrimary() = 0;
    virtual void SetAutoSwitchVideo(bool on) = 0;
    virtual void SetCharacterSet(int number, const uint8_t* image, int bytesPerRow, int rows, int format) = 0;
    virtual int GetCharacterSetNumber() = 0;
    virtual void Set80ColumnCharacterSet(const uint8_t* image, int bytesPerRow, int rows, int format) = 0;
    virtual std::vector<std::string> GetScreenTextLines() = 0;
    virtual bool CanCopyScreenAsText() = 0;
    virtual int GetScreenMode(bool& doubleResolution, bool& eightyColumns) = 0;
    virtual bool CanEnterLowercase() = 0;
    virtual void SetCanEnterLowercase(bool on) = 0;
    virtual void ApplySlotSettings(const AIIPrefs& prefs) = 0;
    virtual int GetSpeedMode() = 0;
    virtual void SetSpeedMode(int mode) = 0;
    virtual void SetSlowDownWhenIdle(bool on) = 0;
    virtual bool IsIdle() = 0;
    virtual float GetKeyboardDelay() = 0;
    virtual void SetKeyboardDelay(float seconds) = 0;
    virtual uint64_t GetEmulatedMicroseconds() = 0;
    virtual uint64_t GetPerformanceSample(uint64_t& nowMicros, double& microsPerUnit, int& cpuKind,
                                          int64_t& cpuHz) = 0;
    virtual uint64_t GetCycleCountAndTime(uint64_t& nowMicros) = 0;
    virtual uint64_t GetCycleCount() = 0;
    virtual uint64_t GetEmulatedSecondsSinceMark(bool setMark) = 0;
    virtual void PartHook(int, int) = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual uint64_t GetClockUnitsAndTime(uint64_t& nowMicros) = 0;
    virtual uint64_t GetClockUnits() = 0;
    // The 6502's cycle count without the machine lock, as the processor last advanced it,
    // for hosts that poll it often (the runner's wait, a window's speed display).
    virtual uint64_t GetCycleCountUnlocked() = 0;
};
