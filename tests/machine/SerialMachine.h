#pragma once

// A II Plus running the real ROM with a serial card in slot 2 and no other card but those
// asked for, at full speed, for tests that talk to the cards' own firmware through BASIC.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cards/AIICardFirmware.h"
#include "core/AIIBuiltinGlyphs.h"
#include "core/AIIComputer.h"
#include "core/AIIDictionary.h"
#include "core/AIIKeyboardFeed.h"
#include "core/AIIPrefs.h"
#include "platform/AppFolders.h"
#include "tests/support/ScreenText.h"

namespace quenby::test {

class SerialMachine {
public:
    static constexpr int kSlot = 2;

    struct OtherCard {
        int slot;
        int cardType;
    };

    // firmwareFolder: where the cards' firmware images are found.
    SerialMachine(const std::string& rom, const std::string& firmwareFolder, int cardType,
                  const AIIDictionary& cardOptions = AIIPrefs::DefaultSSCOptions(),
                  const std::vector<OtherCard>& otherCards = {})
    {
        AIICardFirmware::SetExtraFolder(firmwareFolder);
        AIIPrefs prefs(1);
        for (int slot = 1; slot < 8; ++slot)
            prefs.SetSlotContents(slot, 0);
        for (const OtherCard& other : otherCards)
            prefs.SetSlotContents(other.slot, other.cardType);
        prefs.SetSlotContents(kSlot, cardType);
        prefs.SetCardOptions(kSlot, cardOptions);
        prefs.SetDefaultROMPath(DefaultROMPath().c_str());
        prefs.SetUseSpecificROM(true);
        prefs.SetROMPath(rom.c_str());
        computer.reset(AIIComputer::Create(prefs, 0, {}));
        std::vector<uint8_t> picture = BuiltinCharacterPicture();
        computer->SetCharacterSet(0, picture.data(), kBuiltinPictureWidth, kBuiltinPictureHeight, 0);
        computer->SetSlowDownWhenIdle(false);
    }
    ~SerialMachine()
    {
        computer->SwitchOff();
        computer->DetachAllDevices();
    }
    void SwitchOn()
    {
        computer->SwitchOn();
        computer->SetSpeedMode(1);
    }
    // Waits until the machine has run that long in emulated time.
    void Run(double seconds)
    {
        const uint64_t target = computer->GetCycleCount() + uint64_t(seconds * 1023000.0);
        while (computer->GetCycleCount() < target)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // Runs the machine until done() holds, asking after each tenth of an emulated second,
    // for at most that many emulated seconds; returns done(). A loaded host makes the wait
    // longer, never shorter.
    bool RunUntil(const std::function<bool()>& done, double seconds)
    {
        for (double ran = 0; ran < seconds && !done(); ran += 0.1)
            Run(0.1);
        return done();
    }
    void Type(const std::string& text)
    {
        std::vector<uint16_t> units(text.begin(), text.end());
        computer->GetKeyboardFeed()->PasteText(units.data(), long(units.size()));
    }
    bool ScreenHas(const std::string& text) { return quenby::test::ScreenHas(computer->GetScreenTextLines(), text); }

    std::unique_ptr<AIIComputer> computer;
};

} // namespace quenby::test
