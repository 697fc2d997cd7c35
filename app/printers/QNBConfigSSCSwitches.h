#pragma once

#include <array>

class AIIDictionary;

// The Super Serial Card's two DIP-switch banks ("SSCSwitchesBank1", "SSCSwitchesBank2";
// bit 0 is switch 1, a set bit a switch that is on) and the settings the configuration
// dialog shows for them. The card reads the banks (cards/AIISuperSerialCard.cpp); the
// bit layout here is the one it decodes.
struct QNBSSCSettings {
    bool communicationsMode = true; // else printer mode
    int baudTag = 15;               // 0-15: the 6551's rate code the switches select
    int dataBits = 8;               // 7 or 8
    int parityTag = 0;              // 0 none, 1 even, 2 odd
    int stopBitsTag = 0;            // 0 one stop bit, 2 two
    bool autoLineFeed = false;
    bool interrupts = false;
    int charsPerLine = 40;          // printer mode: 40, 72, 80 or 132
    int delayAfterCR = 0;           // printer mode: 0 none, 1 a delay

    bool operator==(const QNBSSCSettings&) const = default;
};

// Which choices the dialog offers for the current settings.
struct QNBSSCChoices {
    bool charsPerLine = false; // the line-width and delay pop-ups
    bool delayAfterCR = false;
    bool sevenDataBits = true;
    bool parity = true;        // even and odd
    bool twoStopBits = true;
};

// Writes the settings' switches into the banks, leaving the switches no setting owns.
void QNBEncodeSSCSwitches(int& bank1, int& bank2, bool communicationsMode, int baudTag, int dataBits,
                          int stopBitsTag, int parityTag, bool autoLineFeed, bool interrupts);
// Printer mode only, after QNBEncodeSSCSwitches: the line width and the delay after a
// carriage return. A width other than the four leaves its switches.
void QNBEncodeSSCPrinterSwitches(int& bank2, int charsPerLine, bool delayAfterCR);
// Both of the above for the settings.
void QNBEncodeSSCSettings(const QNBSSCSettings& settings, int& bank1, int& bank2);

// What the dialog shows for the banks.
QNBSSCSettings QNBDecodeSSCSwitches(int bank1, int bank2);
// The dialog's rules: printer mode takes 8 data bits without parity; with 8 data bits
// and parity the 6551 sends one stop bit, so two cannot be chosen. Adjusts the settings
// and answers what may be chosen.
QNBSSCChoices QNBApplySSCRules(QNBSSCSettings& settings);

// Switch n (1-7) of a bank is on exactly when bit n-1 is set; entry n-1.
std::array<bool, 7> QNBSSCSwitchPositions(int bank);

// The banks of the card's options; both default ones unless the options hold both.
void QNBReadSSCBanks(const AIIDictionary& cardOptions, int& bank1, int& bank2);
