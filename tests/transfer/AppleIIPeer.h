#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quenby::test {

// The transfer program's side of the line, scripted: a test drives it byte by byte on the
// master of a pseudo-terminal pair whose slave Diskferry has open. Every read waits at
// most `timeout`; a missing or unexpected byte throws std::runtime_error.
class AppleIIPeer {
public:
    static constexpr uint8_t kACK = 6;
    static constexpr uint8_t kNAK = 21;
    static constexpr uint8_t kReRead = 5;
    static constexpr uint8_t kDrop = 24;

    explicit AppleIIPeer(int masterFd, std::chrono::milliseconds timeout = std::chrono::seconds(5))
        : mFd(masterFd), mTimeout(timeout)
    {
    }

    void send(const std::vector<uint8_t>& bytes);
    void send(const std::string& text) { send(std::vector<uint8_t>(text.begin(), text.end())); }
    void sendByte(uint8_t byte) { send(std::vector<uint8_t>{byte}); }
    // Nothing when no byte came within the wait.
    std::optional<uint8_t> tryReadByte(std::chrono::milliseconds wait);
    uint8_t readByte();
    void expectByte(uint8_t expected, const char* what);

    // The command letter, the protocol bytes 1, 1, 0 (expecting ACK) unless `protocol`
    // is false, then the name and its 0. Returns the status byte.
    uint8_t startCommand(char command, const std::string& name, bool protocol = true);

    // R after status 0: ACK, 560 pages into a DOS-order image (track x 16 + DOS sector),
    // answering the page numbered `nakPage` (0-559, in line order) with NAK once, then the
    // final byte.
    std::vector<uint8_t> receiveDisk(int nakPage = -1, uint8_t finalByte = 0);
    // S after status 0: ACK, the DOS-order image as 560 pages, the page numbered
    // `corruptPage` first with a wrong CRC; stops after `pageLimit` pages when given.
    // Returns how many NAKs Diskferry sent.
    int sendDisk(const std::vector<uint8_t>& dosOrderImage, int corruptPage = -1, uint8_t finalByte = 0,
                 int pageLimit = -1);

    // N or V after status 0: ACK, then for each track the capture `captureFor(track,
    // attempt)` as 52 pages with headers, and Diskferry's answer after it (ACK, re-read,
    // NAK or drop); a re-read sends the next attempt. Stops after a NAK. Returns the last
    // answer for each track sent.
    std::vector<uint8_t> sendCaptures(int tracks, const std::function<std::vector<uint8_t>(int, int)>& captureFor,
                                      uint8_t finalByte = 0);
    // The pages of one capture with their headers.
    void sendCapturePages(int track, const std::vector<uint8_t>& capture);

    // D: the screens of a listing as lines (the header and the rule line included in the
    // first), answering each screen's end with `answer` ("go on" unless 0).
    std::vector<std::vector<std::string>> readDirectory(uint8_t answer = 1);

private:
    int mFd;
    std::chrono::milliseconds mTimeout;
};

} // namespace quenby::test
