#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>

#include "cards/AIICardThread.h"
#include "cards/AIIPeripheralCard.h"

class IAIIPrinter;

// The base of the parallel printer interfaces: the program latches one character at a
// time and the card's output thread hands it to the host printer. A status thread polls
// the printer every 0.2 s; a character the printer refused waits as the pending
// character and is printed again when the printer comes back on line.
//
// Printer calls never happen under the machine lock or the card mutex: a card thread
// marks the printer busy under the card mutex, calls it, and clears the mark. So one card
// thread at a time talks to the printer, a printer is never swapped while a call is in
// progress, and the retry path can take the machine lock (OnCharacterPrinted) without
// holding a lock that the processor thread takes under it.
class AIIPrinterCard : public AIIPeripheralCard {
public:
    AIIPrinterCard(IAIIMachine* computer, AIIProcessor* processor, AIIBus* bus,
                   AIIPageDispatcher* dispatcher, int slot, std::span<const uint8_t> image,
                   int32_t cardType);
    ~AIIPrinterCard() override;

    // Stores the printer (null detaches); returns once no card thread is calling the old one.
    void SetPrinter(IAIIPrinter* printer);
    void DetachDevices() override { SetPrinter(nullptr); }

    // Processor thread, machine lock held. A character written while another still waits
    // is dropped, as on the real interface: programs wait for the ready bit.
    void LatchCharacter(uint8_t value);
    bool IsReadyForCharacter();
    // Machine lock held.
    bool IsPrinterOnline();
    bool IsStopping();

    void Start() override;
    void Stop(bool machineLockHeld) override;
    void Suspend() override;
    void Resume() override;
    void Reset(int) override {}

    // Version 1: latched character, waiting, stop, on line, the printer's own state when
    // one is attached, pending character, retry.
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

protected:
    // After the printer took a character, on a card thread without any lock held.
    virtual void OnCharacterPrinted() {}
    // The most derived destructor stops the threads before its own fields go, since the
    // threads call OnCharacterPrinted.
    void StopThreads() { Stop(false); }

private:
    void OutputPass();
    void StatusPass();
    bool Interrupted() const { return mOutputThread.StopRequested() || mStatusThread.StopRequested(); }

    std::mutex mMutex; // the card mutex
    std::condition_variable mCondition;
    IAIIPrinter* mPrinter = nullptr; // not owned; changed under the machine lock and the card mutex
    uint8_t mLatched = 0;            // card mutex, like everything below
    bool mWaiting = false;
    // The printer takes data (IAIIPrinter::TakesData); not until the first poll says so,
    // so the first poll decides.
    bool mOnline = false;
    uint8_t mPending = 0;
    bool mRetry = false;
    bool mRetryFinishing = false; // the retried character is out, OnCharacterPrinted runs
    bool mPrinterBusy = false; // a card thread is calling the printer
    bool mStatusDeadlineValid = false;
    std::chrono::steady_clock::time_point mStatusDeadline;
    AIICardThread mOutputThread{mComputer, mMutex, mCondition};
    AIICardThread mStatusThread{mComputer, mMutex, mCondition};
};
