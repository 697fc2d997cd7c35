#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cards/IAIISerialPort.h"
#include "core/KXMutex.h"
#include "platform/TextFormat.h"

class QWidget;
struct Notification;

// What a serial connection needs of the machine document that owns it; connections hold
// it weakly.
class IQNBSerialDocument {
public:
    virtual ~IQNBSerialDocument() = default;
    // Main thread. The running connection of the slot failed; text is the finished
    // message. The document removes the connection and asks whether to set it up again.
    virtual void onSerialError(const std::string& text, int slot) = 0;
    // Main thread. The window the connection's alerts show over: its machine's.
    virtual QWidget* alertWindow() { return nullptr; }
};

// The host side of a Super Serial Card's connection, whatever it is wired to: the line
// states the status button shows, the pacing of bytes to the emulated bit rate, the
// alerts shown once per connection, and the forced input lines.
//
// Threads: line settings come on the processor thread with the machine lock held,
// SendByte on the card's transmit thread, the modem-line reads on its modem-status
// thread; the host side (status button, factory, document) calls from the main thread.
// Pacing sleeps on the calling thread and never while holding a lock. Times are on the
// monotonic clock, so a stepped wall clock neither stalls nor hurries the line.
class QNBSerialImplementer : public IAIISerialPort {
public:
    // The line-status entries, in the order the status button shows them.
    enum Line : int { kReceiveActivity = 0, kDSR, kCTS, kDCD, kSendActivity, kDTR, kRTS };
    static constexpr int kLineCount = 7;
    using LineStatus = std::array<bool, kLineCount>;

    // What GetKind answers.
    enum Kind : int { kNothingAttached = 0, kHostDevice = 1, kNamedPipes = 2 };

    QNBSerialImplementer(std::weak_ptr<IQNBSerialDocument> document, int slot);
    ~QNBSerialImplementer() override;

    // The base block of every connection's state: version 1. Reading another version
    // throws ("AIIStream", 6).
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

    // The host side.
    // Nothing when no device is attached.
    virtual std::optional<std::string> GetDeviceName() = 0;
    // The seven lines; each activity entry is on when a byte passed within the window.
    virtual LineStatus GetLineStatus(double windowSeconds) = 0;
    virtual int GetKind() = 0;
    virtual bool IsConnected() = 0;
    // A forced input line reads as on whatever the device says. Forcing is refused
    // while nothing is attached: each returns what it stored.
    bool SetForceDSR(bool force);
    bool SetForceDCD(bool force);
    bool SetForceCTS(bool force);
    bool GetForceDSR() const { return mForceDSR.load(); }
    bool GetForceDCD() const { return mForceDCD.load(); }
    bool GetForceCTS() const { return mForceCTS.load(); }
    // Synchronous sending: each byte waits until it has left the host device.
    virtual void SetSyncSend(bool on) { mSyncSend.store(on); }
    virtual bool GetSyncSend() { return mSyncSend.load(); }

    int GetSlot() const { return mSlot; }
    const std::weak_ptr<IQNBSerialDocument>& GetDocument() const { return mDocument; }

    // Nanoseconds one character frame lasts (the 1 is the start bit); 0, meaning no
    // pacing, for a rate of 0 or a count the port could not tell (-1).
    static uint64_t ComputeByteTime(int baud, int dataBits, int stopBits, int parityBits);
    // The clock of the pacing and the activity windows, in nanoseconds.
    static uint64_t Now();

    // Shows the key's text (a format filled with the arguments when there are any),
    // followed by "WontRepeatInVMText", in a critical alert on the main thread, once per
    // key for the connection's life. The caller never waits for it.
    void ReportErrorOnce(const std::string& key, std::initializer_list<TextArgument> arguments = {});

    // Runs `send` (which writes one byte) no earlier than one byte time after the last
    // byte: bytes leave at most one per byte time, and one after a pause leaves at once.
    bool PaceAndSend(const std::function<bool()>& send);

    void SetByteTime(uint64_t nanoseconds);
    uint64_t GetByteTime();
    uint64_t GetLastSendTime();
    uint64_t GetNextSendTime();

protected:
    void ResetLineStatus();
    void SetLineState(Line line, bool value);
    void SetLineStates(Line line1, bool value1, Line line2, bool value2);
    // The recorded lines with both activity entries worked out; lastReceived is when the
    // last received byte reached the card (0: never).
    LineStatus BaseLineStatus(uint64_t lastReceived, double windowSeconds);

private:
    const std::weak_ptr<IQNBSerialDocument> mDocument;
    const int mSlot;

    // Two threads (the processor's and the transmitter's) may report at once.
    std::mutex mReportedMutex;
    std::vector<std::string> mReportedKeys;

    KXMutex mStateMutex; // the byte time, the last send time and the line status
    uint64_t mByteTime = 0;
    uint64_t mLastSendTime = 0;
    LineStatus mLineStatus{};

    std::atomic<bool> mForceCTS{false};
    std::atomic<bool> mForceDCD{false};
    std::atomic<bool> mForceDSR{false};
    std::atomic<bool> mSyncSend{false};
};

// Posted by the document on the main thread after each set-up of a slot's connection
// (sender: the document), and followed by the slot's status button.
inline constexpr const char* kQNBSerialPortReplacedNotification = "QNBSerialPortReplacedNotification";
inline constexpr const char* kQNBSerialPortReplacedSlotKey = "QNBSerialPortReplacedNotificationSlotNo";
inline constexpr const char* kQNBSerialPortReplacedObjectKey = "QNBSerialPortReplacedNotificationNewObject";

void PostSerialPortReplaced(const void* document, int slot, QNBSerialImplementer* connection);
// The slot and connection a "QNBSerialPortReplacedNotification" carries (slot -1 when
// the notification carries none).
struct QNBSerialPortReplacement {
    int slot = -1;
    QNBSerialImplementer* connection = nullptr;
};
QNBSerialPortReplacement SerialPortReplacement(const Notification& notification);
