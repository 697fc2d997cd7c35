// The Super Serial Card's switch banks as the configuration dialog writes and reads
// them, checked against the card itself: a card built with the banks sets its line up
// at start as the dialog said.
#include "app/printers/QNBConfigSSCSwitches.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cards/AIISuperSerialCard.h"
#include "core/AIIDictionary.h"
#include "core/AIIPrefs.h"
#include "tests/cards/CardTestBench.h"
#include "tests/cards/RecordingSerialPort.h"

using quenby::test::CardTestBench;
using quenby::test::RecordingSerialPort;

namespace {

// Converts between switch banks and settings in both directions and compares the outcome with what
// a real AIISuperSerialCard sets on its port. Settings start from Defaults, pass through
// QNBApplySSCRules where a test combines restricted choices, and are turned into banks by Encoded.
// StartCard then runs a card with those banks against a recording port, while QNBDecodeSSCSwitches
// must give the same settings back.
constexpr int kConfigSSCSwitchesSlot = 2;

// The braces in StartCard and in the table of formats fill these by position, so their order must
// not change.
struct CardLine {
    int baud, dataBits, parity, stopCode;
};

// What a card built with the banks sets its connection to when it starts.
CardLine StartCard(int bank1, int bank2)
{
    AIIPrefs prefs(1);
    AIIDictionary options;
    options.SetInt("SSCSwitchesBank1", bank1);
    options.SetInt("SSCSwitchesBank2", bank2);
    // The banks travel as the card options of the slot, so they must be in the preferences, under
    // the same slot number, before the card is built from them.
    prefs.SetCardOptions(kConfigSSCSwitchesSlot, options);
    RecordingSerialPort port;
    CardTestBench bench;
    auto card = std::make_unique<AIISuperSerialCard>(&bench.machine, nullptr, &bench.bus, &bench.dispatcher, kConfigSSCSwitchesSlot,
                                                     std::vector<uint8_t>(2048, 0xEA), prefs);
    // The port must be attached before Start, because Start is what sets the line up on it.
    card->SetSerialPort(&port);
    CardLine line;
    {
        // The machine lock is held across Start and Stop and released at the end of the block,
        // before the devices are detached.
        AIIMachineLockGuard lock(&bench.machine);
        card->Start();
        // Copied before Stop, so the result is the line as Start left it.
        line = {port.baud, port.dataBits, port.parity, port.stopCode};
        card->Stop(true);
    }
    card->DetachDevices();
    return line;
}

QNBSSCSettings Defaults()
{
    int bank1 = 0, bank2 = 0;
    QNBReadSSCBanks(AIIDictionary(), bank1, bank2);
    return QNBDecodeSSCSwitches(bank1, bank2);
}

// The banks are taken by value and changed in place by the encoder, so the caller's stay as they
// were. Switches that the settings do not cover keep the value passed in, by default that of 112
// and 11.
std::pair<int, int> Encoded(const QNBSSCSettings& settings, int bank1 = 112, int bank2 = 11)
{
    QNBEncodeSSCSettings(settings, bank1, bank2);
    return {bank1, bank2};
}

} // namespace

TEST(QNBConfigSSCSwitches, TheDefaultBanksAreCommunicationsAt19200EightNoneOne)
{
    int bank1 = 0, bank2 = 0;
    QNBReadSSCBanks(AIIDictionary(), bank1, bank2);
    EXPECT_EQ(bank1, 112);
    EXPECT_EQ(bank2, 11);
    QNBSSCSettings expected;
    expected.communicationsMode = true;
    // Tag 15 is 19200 baud, matching the four clear low bits of 112 (0x70). In 11 (binary 1011),
    // bits 3 and 2 are 10, which means no parity.
    expected.baudTag = 15;
    expected.dataBits = 8;
    expected.parityTag = 0;
    expected.stopBitsTag = 0;
    expected.autoLineFeed = false;
    expected.interrupts = false;
    EXPECT_EQ(QNBDecodeSSCSwitches(112, 11), expected);
    EXPECT_EQ(Encoded(expected), std::make_pair(112, 11)) << "written back unchanged";

    // Either bank missing: both defaults.
    AIIDictionary half;
    // The 3 must not be mixed with a default for the other bank, so it is ignored until bank 2 is
    // present as well.
    half.SetInt("SSCSwitchesBank1", 3);
    QNBReadSSCBanks(half, bank1, bank2);
    EXPECT_EQ(std::make_pair(bank1, bank2), std::make_pair(112, 11));
    half.SetInt("SSCSwitchesBank2", 5);
    QNBReadSSCBanks(half, bank1, bank2);
    EXPECT_EQ(std::make_pair(bank1, bank2), std::make_pair(3, 5));
}

TEST(QNBConfigSSCSwitches, EveryBaudTagIsTheRateTheCardSets)
{
    for (int tag = 1; tag <= 15; ++tag) {
        QNBSSCSettings settings = Defaults();
        settings.baudTag = tag;
        const auto [bank1, bank2] = Encoded(settings);
        // The expected rate comes from the serial port's own table, so the encoder is checked
        // against the card and not just against its own decoder.
        EXPECT_EQ(StartCard(bank1, bank2).baud, IAIISerialPort::BaudRateForCode(tag)) << tag;
        EXPECT_EQ(QNBDecodeSSCSwitches(bank1, bank2).baudTag, tag);
    }
    // 9600 baud: only SW1-4 on.
    QNBSSCSettings settings = Defaults();
    settings.baudTag = 14;
    EXPECT_EQ(Encoded(settings).first & 15, 8);
}

TEST(QNBConfigSSCSwitches, TheCardStartsWithTheChosenFormat)
{
    const struct {
        bool communications;
        int dataBits, parityTag, stopBitsTag;
        CardLine line; // baud 19200 throughout
    } cases[] = {
        {true, 8, 0, 0, {19200, 8, 0, 0}},
        {true, 7, 1, 0, {19200, 7, 1, 0}}, // tag 1 is even parity
        {true, 7, 2, 2, {19200, 7, 2, 2}}, // tag 2 odd
        {true, 8, 0, 2, {19200, 8, 0, 2}},
        {false, 7, 2, 0, {19200, 8, 0, 0}}, // printer mode: 8 data bits, no parity
    };
    for (const auto& c : cases) {
        QNBSSCSettings settings = Defaults();
        settings.communicationsMode = c.communications;
        settings.dataBits = c.dataBits;
        settings.parityTag = c.parityTag;
        settings.stopBitsTag = c.stopBitsTag;
        // Applied before encoding, so settings already holds what the banks can express. Without
        // it the printer row would decode to 8 and 0 and differ from the 7 and 2 asked for.
        QNBApplySSCRules(settings);
        const auto [bank1, bank2] = Encoded(settings);
        const CardLine line = StartCard(bank1, bank2);
        EXPECT_EQ(line.baud, c.line.baud);
        EXPECT_EQ(line.dataBits, c.line.dataBits) << c.dataBits << c.parityTag;
        EXPECT_EQ(line.parity, c.line.parity) << c.dataBits << c.parityTag;
        EXPECT_EQ(line.stopCode, c.line.stopCode) << c.dataBits << c.parityTag;
        EXPECT_EQ(QNBDecodeSSCSwitches(bank1, bank2), settings);
    }
}

TEST(QNBConfigSSCSwitches, BankTwoBitsThreeAndTwoReadBack)
{
    // Communications mode (bank 1 bits 4 and 5 set): the parity.
    const int parity[4] = {1, 2, 0, 0}; // bits 3-2: 00, 01, 10, 11
    // Printer mode (bank 1 bit 4 clear): the line width.
    const int width[4] = {132, 72, 80, 40};
    for (int bits = 0; bits < 4; ++bits) {
        // In bank 1, 0x30 has bits 4 and 5 set for communications mode, while 0x20 clears bit 4
        // for printer mode. The same two switches of bank 2 are thus read once as parity and once
        // as width.
        EXPECT_EQ(QNBDecodeSSCSwitches(0x30, bits << 2).parityTag, parity[bits]) << bits;
        EXPECT_EQ(QNBDecodeSSCSwitches(0x20, bits << 2).charsPerLine, width[bits]) << bits;
        // All seven switches start on, so the encoder has to clear bits as well as set them: 132
        // must turn 11 into 00.
        int bank2 = 0x7F;
        QNBEncodeSSCPrinterSwitches(bank2, width[bits], false);
        EXPECT_EQ((bank2 >> 2) & 3, bits) << width[bits];
    }
    int bank2 = 0x0C | 0x40;
    // 100 matches none of the four widths, so bits 3 and 2 stay at 11. Only the delay, bit 1, is
    // added, and 0x4C becomes 0x4E.
    QNBEncodeSSCPrinterSwitches(bank2, 100, true);
    EXPECT_EQ(bank2, 0x0C | 0x40 | 0x02) << "another width leaves its switches; bit 6 is not the dialog's";
}

TEST(QNBConfigSSCSwitches, PrinterModeTakesEightBitsWithoutParityAndKeepsItsWidth)
{
    QNBSSCSettings settings = Defaults();
    settings.dataBits = 7;
    settings.parityTag = 2;
    settings.communicationsMode = false;
    settings.charsPerLine = 80;
    settings.delayAfterCR = 1;
    // The rules change settings in place and also return which choices remain open, so both must
    // be checked.
    QNBSSCChoices choices = QNBApplySSCRules(settings);
    EXPECT_EQ(settings.dataBits, 8);
    EXPECT_EQ(settings.parityTag, 0);
    EXPECT_FALSE(choices.sevenDataBits || choices.parity);
    EXPECT_TRUE(choices.charsPerLine && choices.delayAfterCR);
    const auto [bank1, bank2] = Encoded(settings);
    EXPECT_EQ(bank1 & 0x30, 0x20);
    // 80 characters are 10 in bits 3 and 2, or 0x08, and the delay is 0x02; the mask 0x0E covers
    // just these three bits.
    EXPECT_EQ(bank2 & 0x0E, 0x08 | 0x02) << "80 characters, delay";
    EXPECT_EQ(QNBDecodeSSCSwitches(bank1, bank2), settings);

    settings.communicationsMode = true;
    choices = QNBApplySSCRules(settings);
    EXPECT_TRUE(choices.sevenDataBits && choices.parity) << "the parity choices come back";
    EXPECT_FALSE(choices.charsPerLine || choices.delayAfterCR);
    // The delay exists only in printer mode, so returning to communications mode also resets it.
    EXPECT_EQ(settings.delayAfterCR, 0);
}

TEST(QNBConfigSSCSwitches, WithEightBitsAndParityTwoStopBitsCannotBeChosen)
{
    QNBSSCSettings settings = Defaults();
    // Two stop bits are allowed while there is no parity. Adding a parity to eight data bits rules
    // them out, and going down to seven data bits offers them again.
    settings.stopBitsTag = 2;
    EXPECT_TRUE(QNBApplySSCRules(settings).twoStopBits);
    EXPECT_EQ(settings.stopBitsTag, 2);
    settings.parityTag = 1;
    EXPECT_FALSE(QNBApplySSCRules(settings).twoStopBits);
    EXPECT_EQ(settings.stopBitsTag, 0) << "one stop bit is chosen instead";
    settings.dataBits = 7;
    EXPECT_TRUE(QNBApplySSCRules(settings).twoStopBits);
}

TEST(QNBConfigSSCSwitches, SwitchNIsOnForBitNMinusOne)
{
    // 0x45 is binary 1000101, so bits 0, 2 and 6 turn on switches 1, 3 and 7. A bank has seven
    // switches, so the added 0x80 must have no effect.
    const std::array<bool, 7> expected{true, false, true, false, false, false, true};
    EXPECT_EQ(QNBSSCSwitchPositions(0x45 | 0x80), expected);
}
