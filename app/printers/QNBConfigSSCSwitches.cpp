#include "app/printers/QNBConfigSSCSwitches.h"

#include "core/AIIDictionary.h"
#include "core/AIIPrefs.h"

namespace {

// The card adds a rate-code bit for each of SW1-1..4 that is off, SW1-1 giving the
// highest (Super Serial Card manual, baud-rate switch table).
int BaudSwitchesForTag(int tag)
{
    const int reversed = ((tag & 1) << 3) | ((tag & 2) << 1) | ((tag & 4) >> 1) | ((tag & 8) >> 3);
    return ~reversed & 15;
}

int TagForBaudSwitches(int bits)
{
    return BaudSwitchesForTag(bits & 15); // the mapping is its own inverse
}

void SetBit(int& bank, int bit, bool on)
{
    if (on)
        bank |= 1 << bit;
    else
        bank &= ~(1 << bit);
}

bool Bit(int bank, int bit)
{
    return (bank >> bit) & 1;
}

} // namespace

void QNBEncodeSSCSwitches(int& bank1, int& bank2, bool communicationsMode, int baudTag, int dataBits,
                          int stopBitsTag, int parityTag, bool autoLineFeed, bool interrupts)
{
    bank1 = (bank1 & ~15) | BaudSwitchesForTag(baudTag);
    if (communicationsMode) {
        SetBit(bank2, 1, dataBits == 8);
        bank2 &= ~0x0C;
        if (parityTag == 0)
            bank2 |= 0x08;
        else if (parityTag == 2)
            bank2 |= 0x04;
        SetBit(bank1, 4, true);
    } else {
        SetBit(bank1, 4, false);
    }
    SetBit(bank1, 5, true);
    SetBit(bank2, 0, stopBitsTag == 0);
    SetBit(bank2, 4, autoLineFeed);
    SetBit(bank2, 5, interrupts);
}

void QNBEncodeSSCPrinterSwitches(int& bank2, int charsPerLine, bool delayAfterCR)
{
    switch (charsPerLine) {
    case 40:
        bank2 |= 0x0C;
        break;
    case 72:
        bank2 = (bank2 & ~0x0C) | 0x04;
        break;
    case 80:
        bank2 = (bank2 & ~0x0C) | 0x08;
        break;
    case 132:
        bank2 &= ~0x0C;
        break;
    default:
        break;
    }
    SetBit(bank2, 1, delayAfterCR);
}

void QNBEncodeSSCSettings(const QNBSSCSettings& settings, int& bank1, int& bank2)
{
    QNBEncodeSSCSwitches(bank1, bank2, settings.communicationsMode, settings.baudTag, settings.dataBits,
                         settings.stopBitsTag, settings.parityTag, settings.autoLineFeed, settings.interrupts);
    if (!settings.communicationsMode)
        QNBEncodeSSCPrinterSwitches(bank2, settings.charsPerLine, settings.delayAfterCR != 0);
}

QNBSSCSettings QNBDecodeSSCSwitches(int bank1, int bank2)
{
    QNBSSCSettings settings;
    settings.baudTag = TagForBaudSwitches(bank1);
    settings.communicationsMode = Bit(bank1, 4) && Bit(bank1, 5);
    const int widthOrParity = (bank2 >> 2) & 3; // bit 3, bit 2
    if (settings.communicationsMode) {
        settings.dataBits = Bit(bank2, 1) ? 8 : 7;
        settings.parityTag = widthOrParity == 0 ? 1 : widthOrParity == 1 ? 2 : 0;
        settings.charsPerLine = 40;
        settings.delayAfterCR = 0;
    } else {
        constexpr int kWidths[4] = {132, 72, 80, 40};
        settings.charsPerLine = kWidths[widthOrParity];
        settings.delayAfterCR = Bit(bank2, 1) ? 1 : 0;
        settings.dataBits = 8;
        settings.parityTag = 0;
    }
    settings.stopBitsTag = Bit(bank2, 0) ? 0 : 2;
    settings.autoLineFeed = Bit(bank2, 4);
    settings.interrupts = Bit(bank2, 5);
    return settings;
}

QNBSSCChoices QNBApplySSCRules(QNBSSCSettings& settings)
{
    QNBSSCChoices choices;
    if (!settings.communicationsMode) {
        choices.charsPerLine = choices.delayAfterCR = true;
        choices.sevenDataBits = false;
        choices.parity = false;
        settings.dataBits = 8;
        settings.parityTag = 0;
    } else {
        choices.charsPerLine = choices.delayAfterCR = false;
        choices.sevenDataBits = true;
        choices.parity = true;
        settings.delayAfterCR = 0;
    }
    if (settings.dataBits == 8 && settings.parityTag != 0) {
        if (settings.stopBitsTag == 2)
            settings.stopBitsTag = 0;
        choices.twoStopBits = false;
    }
    return choices;
}

std::array<bool, 7> QNBSSCSwitchPositions(int bank)
{
    std::array<bool, 7> on{};
    for (int n = 0; n < 7; ++n)
        on[size_t(n)] = Bit(bank, n);
    return on;
}

void QNBReadSSCBanks(const AIIDictionary& cardOptions, int& bank1, int& bank2)
{
    const AIIDictionary& source = cardOptions.Contains("SSCSwitchesBank1") && cardOptions.Contains("SSCSwitchesBank2")
                                      ? cardOptions
                                      : AIIPrefs::DefaultSSCOptions();
    bank1 = 0;
    bank2 = 0;
    source.GetInt("SSCSwitchesBank1", bank1);
    source.GetInt("SSCSwitchesBank2", bank2);
}
