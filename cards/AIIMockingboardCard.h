#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "cards/AIIAY8910.h"
#include "cards/AIILoopTimer.h"
#include "cards/AIIMockingboardChannel.h"
#include "cards/AIIMockingboardVIA.h"
#include "cards/AIIPeripheralCard.h"
#include "core/IAIIAudio.h"
#include "core/KXThreadCondition.h"

class IAIIAudio;

// The sound card: two interface adapters, each driving one three-channel sound chip, the
// first at $Cn00-$Cn0F and the second at $Cn80-$Cn8F. Timer 1 of the first adapter is
// the card's interrupt source, timed in host time by an interrupt thread; a sound thread
// renders both chips 60 times a second and feeds each of the six channels to its own
// host sink. The card has no firmware.
class AIIMockingboardCard final : public AIIPeripheralCard, public AIILoopTimer::Delegate {
public:
    static constexpr int kClock = 1023000;
    static constexpr int kChannels = 6;

    AIIMockingboardCard(IAIIMachine* computer, AIIProcessor* processor, AIIBus* bus,
                        AIIPageDispatcher* dispatcher, int slot);
    // Threads are stopped by the computer (Stop) before it deletes its parts.
    ~AIIMockingboardCard() override;

    void Start() override;
    void Stop(bool lockHeld) override;
    void Read(uint16_t address, uint8_t& value) override;
    void Write(uint16_t address, uint8_t value) override;
    // RESET held silences the card; its release restarts it with reset chips.
    void Reset(int level) override;
    void DetachDevices() override;
    void Suspend() override;
    void Resume() override;
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

    // Ownership of the sinks: the array is chip-major (chip * 3 + channel). Each sink is
    // asked CanPlay16Bit in that order and moved into its channel when it can; at the
    // first refusal every sink the card holds is destroyed and false is returned, and the
    // sinks still in the array stay the caller's (its unique_ptrs delete them). On success
    // the card owns all six until DetachDevices. Nothing is freed twice or leaked.
    bool SetOutputDevices(std::array<std::unique_ptr<IAIIAudio>, kChannels>& sinks);
    void SetVolume(float volume);
    float GetVolume() const { return mVolume; }
    int16_t GetGain() const { return mGain; }

    // For tests and the inspector: machine lock held.
    const AIIAY8910& GetChip(int index) const { return mChips[index]; }
    const AIIMockingboardVIA& GetVIA(int index) const { return mVIAs[index]; }
    AIIMockingboardChannel& GetChannel(int index) { return mChannels[index]; }
    uint32_t GetInterruptPeriod() const { return mInterruptPeriod; }
    bool IsInterruptActive() const { return mInterruptActive; }
    bool IsAssertingIRQ() const { return mAssertingIRQ; }
    bool IsRunning() const { return mSoundThread.joinable(); }

    std::thread* GetThread(AIILoopTimer& timer) override;
    void PrepareToStop(AIILoopTimer& timer) override;
    bool ShouldEnd(AIILoopTimer& timer) override;

private:
    void SoundThreadMain();
    void InterruptThreadMain();
    // One pass of the interrupt thread after its wait: raise the interrupt (machine lock).
    void TimerExpired();
    void ApplyEffects(int via, unsigned effects);
    void StartTimer1(int via);
    void ReleaseIRQ();
    void SilenceAll(bool lockHeld);
    bool StopRequested();
    void StopThread(AIILoopTimer& timer, std::thread& thread, bool lockHeld);

    std::array<AIIAY8910, 2> mChips;
    std::array<AIIMockingboardVIA, 2> mVIAs{};
    std::array<AIIMockingboardChannel, kChannels> mChannels;
    const int32_t mSampleRate;
    int32_t mTicksPerSecond = 60;
    uint32_t mInterruptPeriod = 0; // processor cycles; 0 = none
    bool mInterruptActive = false;
    // This card pulled IRQ low and has not released it: only then may it release the line.
    bool mAssertingIRQ = false;
    std::thread mSoundThread;
    std::thread mInterruptThread;
    KXThreadCondition mStartCondition;
    float mVolume = 1.0f;
    int16_t mGain = 4096;
    AIILoopTimer mSoundTimer;
    AIILoopTimer mInterruptTimer;
    std::mutex mStopMutex;
    bool mStop = false;
};
