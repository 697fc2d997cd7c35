/*
 * Carries bytes both ways between a card and a test. What the card sends is written to mMine and
 * collected from mOther by ReadUntil; what WriteAtOther sends is picked up by ReadLoop, which
 * delivers it to the card on its own thread. Line settings go through Apply, which edits the
 * termios of mMine under a mutex, while atomics keep the requested values for a test to inspect.
 */
#pragma once

// A host serial connection on a pseudo-terminal pair for whole-machine tests: the card
// talks to one end (raw mode, with the line settings applied to it), the test reads and
// writes the other. A reader thread hands received bytes to the card; it stops by a flag
// and a poll timeout.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "cards/IAIISerialPort.h"

namespace quenby::test {

class PtySerialPort final : public IAIISerialPort {
public:
    PtySerialPort()
    {
        if (openpty(&mOther, &mMine, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        // Without raw mode the terminal layer could echo bytes, translate carriage returns and
        // hold input back until a line ends.
        for (int fd : {mOther, mMine}) {
            termios t{};
            tcgetattr(fd, &t);
            cfmakeraw(&t);
            tcsetattr(fd, TCSANOW, &t);
        }
        // Started last, in the body, because ReadLoop uses mMine and the flags at once; by now the
        // pair is open and every member is constructed.
        mReader = std::thread([this] { ReadLoop(); });
    }
    ~PtySerialPort() override
    {
        mStop = true;
        // The join must come before the closes, since ReadLoop may still be polling or reading
        // mMine.
        mReader.join();
        close(mMine);
        close(mOther);
    }

    // The other end, for the test.
    int OtherEnd() const { return mOther; }
    // Reads what arrives at the other end until it contains text (bit 7 stripped) or the
    // timeout passes; returns everything read.
    std::string ReadUntil(const std::string& text, std::chrono::milliseconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        // The search covers everything collected since construction, because the buffer is not
        // cleared: a text that arrived earlier ends the wait at once.
        while (mReceivedAtOther.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{mOther, POLLIN, 0};
            if (poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
                char buffer[256];
                const ssize_t n = read(mOther, buffer, sizeof buffer);
                // A failed read gives n = -1, so nothing is appended and the loop tries again
                // until the deadline.
                for (ssize_t i = 0; i < n; ++i)
                    mReceivedAtOther.push_back(char(buffer[i] & 0x7F));
            }
        }
        return mReceivedAtOther;
    }
    void WriteAtOther(const std::string& text)
    {
        size_t done = 0;
        while (done < text.size()) {
            // One write may take only part of the text, so done moves on by what was accepted and
            // the rest is offered again.
            const ssize_t n = write(mOther, text.data() + done, text.size() - done);
            if (n < 0 && errno != EINTR && errno != EAGAIN)
                throw std::runtime_error("write to the pty failed");
            if (n > 0)
                done += size_t(n);
        }
    }

    void SetDTRAndRTS(bool, bool) override {}
    void SetParity(int code) override
    {
        parity = code;
        Apply([code](termios& t) {
            // Both flags are cleared first so that no earlier choice lingers: code 1 gives even
            // parity, 2 odd, and any other code none.
            t.c_cflag &= ~(PARENB | PARODD);
            if (code == 1)
                t.c_cflag |= PARENB;
            else if (code == 2)
                t.c_cflag |= PARENB | PARODD;
        });
    }
    void SetDataAndStopBits(int bits, int stop) override
    {
        dataBits = bits;
        stopCode = stop;
        Apply([bits, stop](termios& t) {
            t.c_cflag &= ~(CSIZE | CSTOPB);
            // Sizes 5, 6 and 7 map to their own flags; any other value selects 8 bits.
            t.c_cflag |= bits == 5 ? CS5 : bits == 6 ? CS6 : bits == 7 ? CS7 : CS8;
            if (stop != 0)
                t.c_cflag |= CSTOPB;
        });
    }
    void SetBaudRate(int code) override
    {
        // Holds the decoded rate, whereas parity and stopCode hold the codes as passed in.
        baud = BaudRateForCode(code);
        const int rate = baud;
        Apply([rate](termios& t) {
            const speed_t speed = rate == 19200 ? B19200 : rate == 9600 ? B9600 : rate == 2400 ? B2400 : B1200;
            cfsetispeed(&t, speed);
            cfsetospeed(&t, speed);
        });
    }
    void SendByte(uint8_t byte) override
    {
        while (write(mMine, &byte, 1) < 0 && errno == EINTR) {
        }
    }
    void SendBreak() override {}
    void GetDCDAndDSR(bool* dcd, bool* dsr) override
    {
        *dcd = true;
        *dsr = true;
    }
    bool GetCTS() override { return true; }
    void EnableReceive(bool enable) override { mReceiving = enable; }
    void Serialize(AIIStream&) override {}
    void Deserialize(AIIStream&) override {}
    void Close() override {}

    // The settings as the pty's own end holds them.
    termios Attributes()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        termios t{};
        tcgetattr(mMine, &t);
        return t;
    }

    // parity and stopCode start at -1 because 0 is a usable code for both (no parity, one stop
    // bit), so a test can tell "not set yet" from 0.
    std::atomic<int> baud{0}, parity{-1}, dataBits{0}, stopCode{-1};

private:
    template <typename F>
    void Apply(F change)
    {
        // The lock spans the read, the change and the write back; otherwise two overlapping
        // setters could each store a whole termios and lose the other's change.
        std::lock_guard<std::mutex> guard(mMutex);
        termios t{};
        tcgetattr(mMine, &t);
        change(t);
        tcsetattr(mMine, TCSANOW, &t);
    }
    void ReadLoop()
    {
        while (!mStop) {
            pollfd p{mMine, POLLIN, 0};
            // The 20 ms limit lets the loop look at mStop again even when no bytes arrive.
            if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
                continue;
            uint8_t buffer[64];
            const ssize_t n = read(mMine, buffer, sizeof buffer);
            for (ssize_t i = 0; i < n; ++i) {
                // Checked for each byte after it has been read, so bytes that come while receiving
                // is off are dropped, not kept for later.
                if (mReceiving)
                    DeliverReceivedByte(buffer[i], false, false);
            }
        }
    }

    int mOther = -1;
    int mMine = -1;
    std::mutex mMutex;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mReceiving{false};
    std::thread mReader;
    std::string mReceivedAtOther;
};

} // namespace quenby::test
