#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/AIIDictionary.h"
#include "core/AIIRGBValue.h"

// The configuration of one emulated machine as a plain record. The computer reads it while
// it builds its parts; cards read their slot options from it. Setters store values as
// given except the few that the parts can only honour within a range (frame rate, memory
// banks, volume) and out-of-range slot and paddle indexes, which are ignored.
class AIIPrefs {
public:
    // The plain defaults.
    AIIPrefs();
    // The defaults of a model: 2 is the IIe; any other value gets the II and II Plus
    // column and is stored as the computer type as it is.
    explicit AIIPrefs(int computerType);
    AIIPrefs(const AIIPrefs&) = default;
    AIIPrefs& operator=(const AIIPrefs&) = default;
    virtual ~AIIPrefs() = default;

    // The computer type of the IIe (0 is the II, 1 the II Plus).
    static constexpr int kModelIIe = 2;
    static constexpr int kSlotCount = 8;
    static constexpr int kPaddleCount = 4;

    int32_t GetMonitorColor() const { return mMonitorColor; }
    void SetMonitorColor(int32_t value) { mMonitorColor = value; }
    bool GetShowScanlines() const { return mShowScanlines; }
    void SetShowScanlines(bool value) { mShowScanlines = value; }
    int32_t GetRamSize() const { return mRamSize; }
    void SetRamSize(int32_t kilobytes) { mRamSize = kilobytes; }
    bool GetUseSpecificROM() const { return mUseSpecificROM; }
    void SetUseSpecificROM(bool value) { mUseSpecificROM = value; }
    const char* GetROMPath() const { return mROMPath.c_str(); }
    void SetROMPath(const char* path) { mROMPath = path ? path : ""; }
    const char* GetDefaultROMPath() const { return mDefaultROMPath.c_str(); }
    void SetDefaultROMPath(const char* path) { mDefaultROMPath = path ? path : ""; }
    bool GetCanDisplayLowercase() const { return mCanDisplayLowercase; }
    void SetCanDisplayLowercase(bool value) { mCanDisplayLowercase = value; }
    bool GetCanTypeLowercase() const { return mCanTypeLowercase; }
    void SetCanTypeLowercase(bool value) { mCanTypeLowercase = value; }
    bool GetShiftConnectedToPB2() const { return mShiftConnectedToPB2; }
    void SetShiftConnectedToPB2(bool value) { mShiftConnectedToPB2 = value; }

    // Card type of a slot; 0 (empty) outside 0-7.
    int32_t GetSlotContents(int slot) const;
    void SetSlotContents(int slot, int32_t cardType);
    // A copy of the slot's options; empty outside 0-7.
    AIIDictionary GetCardOptions(int slot) const;
    void SetCardOptions(int slot, const AIIDictionary& options);

    bool GetVideoSwitchEnabled() const { return mVideoSwitchEnabled; }
    void SetVideoSwitchEnabled(bool value) { mVideoSwitchEnabled = value; }
    bool GetBuiltInVideoPrimary() const { return mBuiltInVideoPrimary; }
    void SetBuiltInVideoPrimary(bool value) { mBuiltInVideoPrimary = value; }
    int32_t GetCassetteInAmpThreshold() const { return mCassetteInAmpThreshold; }
    void SetCassetteInAmpThreshold(int32_t value) { mCassetteInAmpThreshold = value; }
    int32_t GetComputerType() const { return mComputerType; }
    void SetComputerType(int32_t value) { mComputerType = value; }
    int32_t GetMainProcessorType() const { return mMainProcessorType; }
    void SetMainProcessorType(int32_t value) { mMainProcessorType = value; }
    // Only a IIe has an auxiliary slot: 0 for every other computer type.
    int32_t GetAuxSlotContents() const { return mComputerType == 2 ? mAuxSlotContents : 0; }
    void SetAuxSlotContents(int32_t cardType) { mAuxSlotContents = cardType; }
    int32_t GetZ80MHz() const { return mZ80MHz; }
    void SetZ80MHz(int32_t value) { mZ80MHz = value; }
    int32_t Get6502MHz() const { return m6502MHz; }
    void Set6502MHz(int32_t value) { m6502MHz = value; }
    uint32_t GetVideoScanFreq() const { return mVideoScanFreq; }
    // Rounded down to a rate the video generator offers: 10, 15, 20, 30 or 60.
    void SetVideoScanFreq(uint32_t hertz);
    int32_t GetRamWorksBanks() const { return mRamWorksBanks; }
    // Kept within 1-256.
    void SetRamWorksBanks(int32_t banks);
    AIIRGBValue GetPhosphorColor() const { return mPhosphorColor; }
    void SetPhosphorColor(const AIIRGBValue& color) { mPhosphorColor = color; }
    float GetSpeakerVolume() const { return mSpeakerVolume; }
    // Kept within 0.0-1.0 (a NaN stays as it is).
    void SetSpeakerVolume(float volume);
    bool GetHasNoSlotClock() const { return mHasNoSlotClock; }
    void SetHasNoSlotClock(bool value) { mHasNoSlotClock = value; }
    // 0.0 outside paddles 0-3.
    double GetGamePaddleAnalogOffset(int index) const;
    void SetGamePaddleAnalogOffset(int index, double offset);

    // The lowest slot holding that card type, or -1.
    int FindSlotWithCardType(int32_t cardType) const;

    // How many host devices or sub-settings the configuration offers for a card type.
    static int NumberOfConnectionsForCardType(int32_t cardType);
    // The options of a newly configured Super Serial Card.
    static AIIDictionary DefaultSSCOptions();
    static int DefaultCassetteInAmpThreshold();

    static constexpr double SpeakerSampleRate = 44100.0;
    static constexpr int SpeakerBitsPerSample = 8;
    static constexpr double CassetteOutSampleRate = 16000.0;
    static constexpr double MockingboardSampleRate = 44100.0;

private:
    static bool ValidSlot(int slot) { return slot >= 0 && slot < kSlotCount; }

    int32_t mMonitorColor = 1;
    bool mShowScanlines = false;
    int32_t mRamSize = 4;
    bool mUseSpecificROM = false;
    std::string mROMPath;
    std::string mDefaultROMPath;
    bool mCanDisplayLowercase = false;
    bool mCanTypeLowercase = false;
    bool mShiftConnectedToPB2 = false;
    std::array<int32_t, kSlotCount> mSlotContents{};
    std::array<AIIDictionary, kSlotCount> mCardOptions;
    bool mVideoSwitchEnabled = false;
    bool mBuiltInVideoPrimary = true;
    int32_t mCassetteInAmpThreshold = DefaultCassetteInAmpThreshold();
    int32_t mComputerType = 0;
    int32_t mMainProcessorType = 0;
    int32_t mAuxSlotContents = 0;
    int32_t mZ80MHz = 2;
    int32_t m6502MHz = 1;
    uint32_t mVideoScanFreq = 30;
    int32_t mRamWorksBanks = 1;
    AIIRGBValue mPhosphorColor{0x32, 0xFF, 0x32, 0xFF};
    float mSpeakerVolume = 1.0f;
    bool mHasNoSlotClock = false;
    std::array<double, kPaddleCount> mGamePaddleAnalogOffsets{};
};
