#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/AIIAddressbusObserver.h"

class AIIPageDispatcher;

// The keyboard of the Apple II and II Plus: the latch at $C000 (bit 7 set while a key
// waits) and the strobe at $C010. Keys typed while the previous one is unread, and pasted
// text, are fed through the latch no faster than the program takes them. It also notices
// a program that only waits for a key, so the machine can keep real time while idle.
class AIIKeyboard : public AIIAddressbusObserver {
public:
    // Keys that may wait behind an unread one: a host busy for a moment hands over a few
    // keys at once, which the real keyboard, typed at human speed, never had to hold.
    static constexpr size_t kTypeAheadKeys = 16;

    // dispatcher: learns when reads of the latch gain or lose their effects (may be null).
    explicit AIIKeyboard(IAIIMachine* computer, AIIPageDispatcher* dispatcher = nullptr);

    void Read(uint16_t address, uint8_t& value) override;
    // A program polling for a key reads the latch as a plain byte while nothing is pasted
    // and idle is not tracked.
    const uint8_t* GetDirectSoftSwitchRead(uint16_t address) override
    {
        return (address & 0xFF) < 0x10 && PollIsPlain() ? &mLatch : nullptr;
    }
    void Write(uint16_t address, uint8_t value) override;
    void Reset(int level) override;
    virtual void SetAnyKeyDown(bool down) { (void)down; }
    virtual void SetOpenApple(bool pressed) { (void)pressed; }
    virtual void SetClosedApple(bool pressed) { (void)pressed; }

    // Takes the machine lock. A key typed while the latch holds an unread key waits
    // behind it; false when the type-ahead queue is full and the key is lost. The host's
    // auto-repeat of a held key (repeat) is typed only when no key waits, and never
    // queued. A key typed while pasted text is delivered is dropped.
    bool SetKeyLatch(uint8_t code, bool repeat = false);
    // Takes the machine lock. Bytes: Apple codes with bit 7 set, or 1-4 for the open and
    // closed apple keys down and up.
    void AppendPasteText(const std::string& bytes);
    // Takes the machine lock. The rest of the pasted text goes, with a pasted key the
    // program has not taken yet, and an apple key the text holds down is let go: a
    // program that never takes its keys would otherwise hold the keyboard until RESET.
    void EndPaste();

    void SetSlowDownWhenIdle(bool on);
    // The computer's freeze, machine lock held: idle tracking leaves the idle flag alone
    // while the machine is frozen.
    void SetFrozen(bool frozen) { mFrozen = frozen; }
    uint8_t GetLatch() const { return mLatch; }
    bool IsPasting() const { return !mPasteBuffer.empty(); }

    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

protected:
    // The latch read with the delivery of waiting keys, for every read of the latch
    // addresses.
    uint8_t ReadLatch()
    {
        if (!(mLatch & 0x80) && (mTypeAheadCount != 0 || !mPasteBuffer.empty())) [[unlikely]]
            DeliverWaitingKey();
        return mLatch;
    }
    void ClearStrobe();
    bool PollIsPlain() const
    {
        return mPasteBuffer.empty() && mTypeAheadCount == 0 && !mSlowDownWhenIdle && !mIdle;
    }
    // After a change of the paste buffer or the idle settings.
    void PollChanged();
    // After every latch read. The keyboard is the only part that makes the machine idle, so
    // it keeps the computer's idle flag beside its own settings and the poll needs no call
    // into the computer unless the flag changes.
    void TrackIdle(uint8_t value)
    {
        if (mSlowDownWhenIdle || mIdle) [[unlikely]]
            TrackIdleSlowly(value);
    }

    AIIPageDispatcher* mDispatcher;

private:
    void DeliverWaitingKey();
    void DeliverPastedKey();
    // Whether the program has had its 1023 cycles since it last cleared the strobe.
    bool StrobeClearedLongEnough();
    void ClearTypeAhead();
    void TrackIdleSlowly(uint8_t value);
    void SetMachineIdle(bool idle);

    std::string mPasteBuffer;
    // Keys typed ahead, oldest first from mTypeAheadStart.
    std::array<uint8_t, kTypeAheadKeys> mTypeAhead{};
    uint8_t mTypeAheadStart = 0;
    uint8_t mTypeAheadCount = 0;
    // The latch holds a typed key rather than a pasted one, so clearing the strobe does
    // not move the paste on.
    bool mLatchTyped = false;
    uint8_t mLatch = 0;
    int32_t mReadPosition = 0;
    int32_t mDeliveredPosition = 0;
    uint64_t mLastStrobeTime = 0;
    double mLastPasteTime = 0;
    uint64_t mLastPollCycle = 0;
    double mLastActiveTime = 0;
    // Machine lock held, as every field here.
    bool mSlowDownWhenIdle = false;
    bool mFrozen = false;
    bool mIdle = false; // the computer's idle flag, as this keyboard last set it
    bool mPlainPoll = true;
};

// The IIe keyboard also owns the IIe's switch and status addresses $C000-$C01F and hands
// most of them on to the memory, the page dispatcher and the video generator.
class AIIeKeyboard : public AIIKeyboard {
public:
    // memory: the IIe memory (80STORE, RAMRD, RAMWRT, ALTZP and bank status); video: the
    // video generator ($C00C-$C00F, $C019-$C01F); gameInput: the open and closed apple
    // keys are push buttons 0 and 1. None are owned.
    AIIeKeyboard(IAIIMachine* computer, AIIPageDispatcher* dispatcher, AIIAddressbusObserver* memory,
                 AIIAddressbusObserver* video, class AIIGameInput* gameInput);

    void Read(uint16_t address, uint8_t& value) override;
    void Write(uint16_t address, uint8_t value) override;
    void SetAnyKeyDown(bool down) override;
    void SetOpenApple(bool pressed) override;
    void SetClosedApple(bool pressed) override;

    void SetVideo(AIIAddressbusObserver* video) { mVideo = video; }
    void SetMemory(AIIAddressbusObserver* memory) { mMemory = memory; }

    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

private:
    AIIAddressbusObserver* mMemory;
    AIIAddressbusObserver* mVideo;
    class AIIGameInput* mGameInput;
    bool mAnyKeyDown = false;
};
