#pragma once

#include <cstdint>

class AIIBus;
class AIIGameInput;
class AIIKeyboard;
class AIIStream;
class IAIIMachine;

// How the host types: keys of the Apple II keyboard by index, characters, RESET, pasted
// text, the shift-key modification and the apple keys.
class AIIKeyboardFeed {
public:
    virtual ~AIIKeyboardFeed() = default;
    // repeat: the host's auto-repeat of a held key, typed only when no key waits. A key
    // typed while the previous one is unread waits its turn in a short queue; when that
    // is full the key is lost (EnterCharacter then returns false).
    virtual void EnterKey(int keyIndex, bool shift, bool control, bool repeat = false) = 0;
    virtual bool EnterCharacter(uint16_t character, bool repeat = false) = 0;
    // Whether a typed key was lost to a full queue since the last call (for the host's
    // beep).
    virtual bool TakeTypeAheadOverflow() = 0;
    // RESET stops the processor's thread and some cards' threads and starts them anew:
    // a thread the system refuses passes on as KXException "pthread" (KXMakeThread), and
    // the machine cannot run on.
    virtual void PressReset(int, bool pressed) = 0;
    virtual void ReleaseReset() = 0;
    virtual void PasteText(const uint16_t* text, long length) = 0;
    // Whether pasted text is still being typed (keys typed meanwhile are dropped), and
    // ending it: the rest of the text goes.
    virtual bool IsPasting() = 0;
    virtual void EndPaste() = 0;
    virtual void ShiftKeyDown() = 0;
    virtual void ShiftKeyUp() = 0;
    virtual void SetAnyKeyDown(bool down) = 0;
    virtual bool CanEnterLowercase() = 0;
    virtual void SetCanEnterLowercase(bool on) = 0;
    virtual bool IsShiftKeyModEnabled() = 0;
    virtual void SetShiftKeyModEnabled(bool on) = 0;
    virtual uint8_t TranslateKey(int keyIndex, bool shift, bool control) = 0;
    virtual void Serialize(AIIStream& stream) = 0;
    virtual void Deserialize(AIIStream& stream) = 0;
};

// The paste codes of the apple keys, carried in the paste buffer among the key codes.
enum : uint8_t {
    kPasteOpenAppleDown = 1,
    kPasteOpenAppleUp = 2,
    kPasteClosedAppleDown = 3,
    kPasteClosedAppleUp = 4,
};

class AIIKeyboardFeedImpl final : public AIIKeyboardFeed {
public:
    AIIKeyboardFeedImpl(IAIIMachine* computer, AIIKeyboard* keyboard, AIIBus* bus, bool canEnterLowercase,
                        bool shiftKeyMod, AIIGameInput* gameInput);

    void EnterKey(int keyIndex, bool shift, bool control, bool repeat = false) override;
    bool EnterCharacter(uint16_t character, bool repeat = false) override;
    bool TakeTypeAheadOverflow() override;
    void PressReset(int, bool pressed) override;
    void ReleaseReset() override;
    void PasteText(const uint16_t* text, long length) override;
    bool IsPasting() override;
    void EndPaste() override;
    void ShiftKeyDown() override;
    void ShiftKeyUp() override;
    void SetAnyKeyDown(bool down) override;
    bool CanEnterLowercase() override { return mCanEnterLowercase; }
    void SetCanEnterLowercase(bool on) override { mCanEnterLowercase = on; }
    bool IsShiftKeyModEnabled() override { return mShiftKeyMod; }
    void SetShiftKeyModEnabled(bool on) override;
    uint8_t TranslateKey(int keyIndex, bool shift, bool control) override;
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

    static constexpr int kKeyCount = 50;
    static constexpr int kResetKey = 12;
    static constexpr int kReptKey = 24;

private:
    // False when the key was lost to a full type-ahead queue, which is then reported.
    bool TypeKey(uint8_t code, bool repeat);

    IAIIMachine* mComputer;
    AIIKeyboard* mKeyboard;
    AIIBus* mBus;
    bool mCanEnterLowercase;
    bool mShiftKeyMod;
    AIIGameInput* mGameInput;
    bool mTypeAheadOverflow = false;
};
