#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

class QNBSerialImplementer;

// Hands a connection's received bytes to the card, paced to the emulated bit rate, and
// tells the document about the connection's first failure. Bytes come on the
// connection's receiving thread, which the pacing slows down, so that the data wait in
// the host's buffers rather than in the card.
//
// Receiving is off until the connection turns it on (a card attached): meanwhile bytes
// are dropped and failures not reported. Cancel ends a pacing wait at once, for a
// connection that is being closed.
class QNBSerialReceiver {
public:
    explicit QNBSerialReceiver(QNBSerialImplementer* connection);
    virtual ~QNBSerialReceiver();
    QNBSerialReceiver(const QNBSerialReceiver&) = delete;
    QNBSerialReceiver& operator=(const QNBSerialReceiver&) = delete;

    void processReceivedByte(uint8_t byte);

    // A read failed: "SerialReadErr".
    void handleSerialError(int error, const std::string& context);
    // The key's text filled with the device name, the error number and its text.
    void tellDocumentAboutError(const std::string& key, int error);
    // The first text in the receiver's life reaches the document, on the main thread.
    void tellDocumentAboutError(const std::string& text);

    // When the last byte was handed to the card (the pacing clock; 0 for none).
    uint64_t prevFwdTime();
    uint64_t minTimeBetweenInputBytes();
    void setMinTimeBetweenInputBytes(uint64_t nanoseconds);

    void setReceiving(bool on);
    bool receiving();
    void cancel();

private:
    QNBSerialImplementer* const mConnection; // owns the receiver

    std::mutex mStateMutex; // the two times, the receiving and cancelled flags
    std::condition_variable mWake;
    uint64_t mPrevFwdTime = 0;
    uint64_t mMinTimeBetweenInputBytes = 0;
    bool mReceiving = false;
    bool mCancelled = false;

    std::mutex mReportMutex;
    bool mDidReportErrorToDocument = false;
};
