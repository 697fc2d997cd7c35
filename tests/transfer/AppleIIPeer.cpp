#include "tests/transfer/AppleIIPeer.h"

#include <stdexcept>

#include <poll.h>
#include <unistd.h>

#include "transfer/PageCodec.h"

namespace quenby::test {

void AppleIIPeer::send(const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(mFd, bytes.data() + done, bytes.size() - done);
        if (written <= 0)
            throw std::runtime_error("peer: write failed");
        done += static_cast<size_t>(written);
    }
}

std::optional<uint8_t> AppleIIPeer::tryReadByte(std::chrono::milliseconds wait)
{
    pollfd fd{mFd, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(wait.count())) <= 0 || !(fd.revents & POLLIN))
        return std::nullopt;
    uint8_t byte = 0;
    if (::read(mFd, &byte, 1) != 1)
        return std::nullopt;
    return byte;
}

uint8_t AppleIIPeer::readByte()
{
    std::optional<uint8_t> byte = tryReadByte(mTimeout);
    if (!byte)
        throw std::runtime_error("peer: no byte from Diskferry");
    return *byte;
}

void AppleIIPeer::expectByte(uint8_t expected, const char* what)
{
    const uint8_t got = readByte();
    if (got != expected)
        throw std::runtime_error(std::string("peer: expected ") + what + " (" + std::to_string(expected) +
                                 "), got " + std::to_string(got));
}

uint8_t AppleIIPeer::startCommand(char command, const std::string& name, bool protocol)
{
    sendByte(static_cast<uint8_t>(command));
    if (protocol) {
        send(std::vector<uint8_t>{1, 1, 0});
        expectByte(kACK, "ACK of the protocol number");
    }
    std::vector<uint8_t> bytes(name.begin(), name.end());
    bytes.push_back(0);
    send(bytes);
    return readByte();
}

std::vector<uint8_t> AppleIIPeer::receiveDisk(int nakPage, uint8_t finalByte)
{
    std::vector<uint8_t> image(143360);
    sendByte(kACK);
    int number = 0;
    for (int part = 0; part < 5; ++part) {
        for (int track = 0; track < 7; ++track) {
            for (int sector = 15; sector >= 0; --sector, ++number) {
                for (bool again = true; again;) {
                    Page page;
                    bool crcGood = false;
                    DecodePage([this](uint8_t& byte) { byte = readByte(); return 0; }, page, crcGood);
                    if (!crcGood)
                        throw std::runtime_error("peer: a page from Diskferry has a bad CRC");
                    again = number == nakPage;
                    if (again) {
                        nakPage = -1;
                        sendByte(kNAK);
                        continue;
                    }
                    std::copy(page.begin(), page.end(), image.begin() + ((part * 7 + track) * 16 + sector) * 256);
                    sendByte(kACK);
                }
            }
        }
    }
    sendByte(finalByte);
    return image;
}

int AppleIIPeer::sendDisk(const std::vector<uint8_t>& dosOrderImage, int corruptPage, uint8_t finalByte,
                          int pageLimit)
{
    int naks = 0;
    sendByte(kACK);
    int number = 0;
    for (int part = 0; part < 5; ++part) {
        for (int track = 0; track < 7; ++track) {
            for (int sector = 15; sector >= 0; --sector, ++number) {
                if (number == pageLimit)
                    return naks;
                Page page;
                const size_t at = static_cast<size_t>(((part * 7 + track) * 16 + sector) * 256);
                std::copy(dosOrderImage.begin() + long(at), dosOrderImage.begin() + long(at + 256), page.begin());
                std::vector<uint8_t> coded;
                EncodePage(page, coded);
                if (number == corruptPage) {
                    std::vector<uint8_t> damaged = coded;
                    damaged.back() ^= 0x5A;
                    send(damaged);
                    const uint8_t answer = readByte();
                    if (answer != kNAK)
                        throw std::runtime_error("peer: a damaged page was not NAKed");
                    ++naks;
                }
                send(coded);
                expectByte(kACK, "ACK of a page");
            }
        }
    }
    sendByte(finalByte);
    return naks;
}

void AppleIIPeer::sendCapturePages(int track, const std::vector<uint8_t>& capture)
{
    for (int number = 0; number < 52; ++number) {
        Page page;
        std::copy(capture.begin() + number * 256, capture.begin() + (number + 1) * 256, page.begin());
        std::vector<uint8_t> coded = {static_cast<uint8_t>(number), static_cast<uint8_t>(track), 2};
        EncodePage(page, coded);
        send(coded);
        expectByte(kACK, "ACK of a nibble page");
    }
}

std::vector<uint8_t> AppleIIPeer::sendCaptures(int tracks,
                                               const std::function<std::vector<uint8_t>(int, int)>& captureFor,
                                               uint8_t finalByte)
{
    std::vector<uint8_t> answers;
    sendByte(kACK);
    for (int track = 0; track < tracks; ++track) {
        uint8_t answer = kReRead;
        for (int attempt = 0; answer == kReRead; ++attempt) {
            sendCapturePages(track, captureFor(track, attempt));
            answer = readByte();
        }
        answers.push_back(answer);
        if (answer == kNAK)
            return answers;
    }
    sendByte(finalByte);
    return answers;
}

std::vector<std::vector<std::string>> AppleIIPeer::readDirectory(uint8_t answer)
{
    sendByte('D');
    std::vector<std::vector<std::string>> screens(1);
    std::string line;
    for (;;) {
        const uint8_t byte = readByte();
        if (byte == 0) {
            if (!line.empty())
                screens.back().push_back(line);
            line.clear();
            const uint8_t more = readByte();
            if (more == 0)
                return screens;
            sendByte(answer);
            if (answer == 0)
                return screens;
            screens.emplace_back();
            continue;
        }
        // The Apple II's screen: a line ends at a carriage return or after 40 characters.
        if (byte == 13) {
            screens.back().push_back(line);
            line.clear();
            continue;
        }
        line += static_cast<char>(byte);
        if (line.size() == 40) {
            screens.back().push_back(line);
            line.clear();
        }
    }
}

} // namespace quenby::test
