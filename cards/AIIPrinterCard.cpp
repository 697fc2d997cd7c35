#include "cards/AIIPrinterCard.h"

#include "cards/IAIIPrinter.h"
#include "core/AIIStream.h"
#include "core/IAIIMachine.h"

namespace {
// How often the status thread asks the printer whether it is on line.
constexpr std::chrono::milliseconds kStatusPeriod{200};
} // namespace

AIIPrinterCard::AIIPrinterCard(IAIIMachine* computer, AIIProcessor* processor, AIIBus* bus,
                               AIIPageDispatcher* dispatcher, int slot,
                               std::span<const uint8_t> image, int32_t cardType)
    : AIIPeripheralCard(computer, processor, bus, dispatcher, slot, image, cardType)
{
}

AIIPrinterCard::~AIIPrinterCard()
{
    StopThreads();
}

void AIIPrinterCard::SetPrinter(IAIIPrinter* printer)
{
    AIIMachineLockGuard machine(mComputer);
    std::unique_lock<std::mutex> card(mMutex);
    mCondition.wait(card, [this] { return !mPrinterBusy; });
    mPrinter = printer;
    mCondition.notify_all();
}

void AIIPrinterCard::LatchCharacter(uint8_t value)
{
    if (!mPrinter)
        return;
    std::lock_guard<std::mutex> card(mMutex);
    if (mWaiting)
        return;
    mLatched = value;
    mWaiting = true;
    // The output thread takes it once the printer is on line and no retry is pending.
    mCondition.notify_all();
}

bool AIIPrinterCard::IsReadyForCharacter()
{
    std::lock_guard<std::mutex> card(mMutex);
    return mPrinter && !mWaiting;
}

bool AIIPrinterCard::IsPrinterOnline()
{
    return mPrinter && mPrinter->IsOnline();
}

bool AIIPrinterCard::IsStopping()
{
    std::lock_guard<std::mutex> card(mMutex);
    return Interrupted();
}

void AIIPrinterCard::Start()
{
    if (!mOutputThread.IsRunning()) {
        {
            std::lock_guard<std::mutex> card(mMutex);
            mWaiting = false;
        }
        mOutputThread.Start([this] { OutputPass(); });
    }
    if (!mStatusThread.IsRunning()) {
        {
            std::lock_guard<std::mutex> card(mMutex);
            mStatusDeadlineValid = false;
        }
        mStatusThread.Start([this] { StatusPass(); });
    }
}

void AIIPrinterCard::Stop(bool machineLockHeld)
{
    mStatusThread.Stop(machineLockHeld);
    mOutputThread.Stop(machineLockHeld);
}

void AIIPrinterCard::Suspend()
{
    mOutputThread.Suspend();
    mStatusThread.Suspend();
}

void AIIPrinterCard::Resume()
{
    mOutputThread.Resume();
    mStatusThread.Resume();
}

// Prints the latched character. It waits while a refused character is pending, so the
// retried character always reaches the printer before any character latched after it.
void AIIPrinterCard::OutputPass()
{
    std::unique_lock<std::mutex> card(mMutex);
    mCondition.wait(card, [this] {
        return mOutputThread.StopRequested() || mOutputThread.WakeRequested() ||
               (mWaiting && mOnline && !mRetry && !mRetryFinishing && !mPrinterBusy);
    });
    if (mOutputThread.TakeWake() || mOutputThread.StopRequested())
        return;
    IAIIPrinter* printer = mPrinter;
    const uint8_t character = mLatched;
    if (!printer) {
        mWaiting = false;
        return;
    }
    mPrinterBusy = true;
    card.unlock();
    const bool printed = printer->PrintChar(character);
    card.lock();
    mPrinterBusy = false;
    if (!printed) {
        // Ready again at once: the refused character waits as the pending one.
        mOnline = false;
        mPending = character;
        mRetry = true;
        mWaiting = false;
        mCondition.notify_all();
        return;
    }
    mCondition.notify_all();
    card.unlock();
    OnCharacterPrinted();
    card.lock();
    mWaiting = false;
    mCondition.notify_all();
}

void AIIPrinterCard::StatusPass()
{
    using std::chrono::steady_clock;
    std::unique_lock<std::mutex> card(mMutex);
    const auto interrupted = [this] {
        return mStatusThread.StopRequested() || mStatusThread.WakeRequested();
    };
    if (!mStatusDeadlineValid) {
        mStatusDeadline = steady_clock::now() + kStatusPeriod;
        mStatusDeadlineValid = true;
    }
    if (mCondition.wait_until(card, mStatusDeadline, interrupted)) {
        mStatusThread.TakeWake();
        return;
    }
    mStatusDeadline += kStatusPeriod;
    const auto now = steady_clock::now();
    if (mStatusDeadline < now)
        mStatusDeadline = now + kStatusPeriod;

    mCondition.wait(card, [&] { return interrupted() || !mPrinterBusy; });
    if (interrupted()) {
        mStatusThread.TakeWake();
        return;
    }
    IAIIPrinter* printer = mPrinter;
    if (!printer)
        return;
    mPrinterBusy = true;
    card.unlock();
    const bool online = printer->TakesData();
    card.lock();
    mOnline = online;
    // A refusal left the card off line, so this is the printer coming back; a restored
    // state may also hold a pending character with the printer on line.
    if (!online || !mRetry) {
        mPrinterBusy = false;
        mCondition.notify_all(); // a character waiting for the printer may go now
        return;
    }
    const uint8_t pending = mPending;
    card.unlock();
    const bool printed = printer->PrintChar(pending);
    card.lock();
    mPrinterBusy = false;
    if (!printed) {
        // Refused again: it stays pending for the next time the printer comes on line.
        mOnline = false;
        mCondition.notify_all();
        return;
    }
    // The output thread stays back until the card has seen the character printed, so it
    // cannot overtake it; a state saved meanwhile no longer holds it as pending.
    mRetry = false;
    mRetryFinishing = true;
    mCondition.notify_all();
    card.unlock();
    OnCharacterPrinted();
    card.lock();
    mRetryFinishing = false;
    mCondition.notify_all();
}

void AIIPrinterCard::Serialize(AIIStream& stream)
{
    AIIPeripheralCard::Serialize(stream);
    uint8_t latched, pending;
    bool waiting, stopping, online, retry;
    {
        std::lock_guard<std::mutex> card(mMutex);
        latched = mLatched;
        waiting = mWaiting;
        stopping = Interrupted();
        online = mOnline;
        pending = mPending;
        retry = mRetry;
    }
    stream.WriteInt32(1);
    stream.WriteInt32(latched);
    stream.WriteBool(waiting);
    stream.WriteBool(stopping);
    stream.WriteBool(online);
    if (mPrinter)
        mPrinter->Serialize(stream);
    stream.WriteInt32(pending);
    stream.WriteBool(retry);
}

void AIIPrinterCard::Deserialize(AIIStream& stream)
{
    AIIPeripheralCard::Deserialize(stream);
    if (stream.ReadInt32() != 1)
        ThrowStateError();
    const uint8_t latched = uint8_t(stream.ReadInt32() & 0xFF);
    const bool waiting = stream.ReadBool();
    // The stop flag belongs to the threads of the machine that wrote the state; this
    // machine's threads keep running.
    (void)stream.ReadBool();
    const bool online = stream.ReadBool();
    if (mPrinter)
        mPrinter->Deserialize(stream);
    const uint8_t pending = uint8_t(stream.ReadInt32() & 0xFF);
    const bool retry = stream.ReadBool();
    std::lock_guard<std::mutex> card(mMutex);
    mLatched = latched;
    mWaiting = waiting;
    mOnline = online;
    mPending = pending;
    mRetry = retry;
    mCondition.notify_all();
}
