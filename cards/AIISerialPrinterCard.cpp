#include "cards/AIISerialPrinterCard.h"

#include "cards/AIIPrinterSerialImplementer.h"
#include "core/AIIStream.h"
#include "core/IAIIMachine.h"

namespace {
// Bank 1: SW1-1..3 off, SW1-4 on (9600 baud), SW1-5 off, SW1-6 and SW1-7 on.
// Bank 2: SW2-1 on (one stop bit), SW2-2 off, SW2-3 off, SW2-4 and SW2-5 on, SW2-6 off
// (no interrupts), SW2-7 off.
constexpr bool kSwitches[2][7] = {
    {false, false, false, true, false, true, true},
    {true, false, false, true, true, false, false},
};
} // namespace

AIISerialPrinterCard::AIISerialPrinterCard(IAIIMachine* computer, AIIProcessor* processor,
                                           AIIBus* bus, AIIPageDispatcher* dispatcher, int slot,
                                           std::span<const uint8_t> image,
                                           const AIIPrefs& configuration)
    : AIISuperSerialCard(computer, processor, bus, dispatcher, slot, image, configuration,
                         AIICardSerialPrinter),
      mImplementer(new AIIPrinterSerialImplementer)
{
    for (int bank = 0; bank < 2; ++bank)
        for (int number = 0; number < 7; ++number)
            SetSwitch(bank + 1, number + 1, kSwitches[bank][number]);
}

AIISerialPrinterCard::~AIISerialPrinterCard()
{
    Shutdown();
    mImplementer->SetPrinter(nullptr);
    mImplementer->Release();
}

void AIISerialPrinterCard::SetPrinter(IAIIPrinter* printer)
{
    AIIMachineLockGuard machine(mComputer);
    mImplementer->SetPrinter(printer);
    SetSerialPort(printer ? mImplementer : nullptr);
}

void AIISerialPrinterCard::DetachDevices()
{
    AIIMachineLockGuard machine(mComputer);
    SetSerialPort(nullptr);
    mImplementer->SetPrinter(nullptr);
}

bool AIISerialPrinterCard::Transmit(IAIISerialPort& port, uint8_t byte)
{
    if (&port != mImplementer)
        return AIISuperSerialCard::Transmit(port, byte);
    return mImplementer->SendByteWhenReady(byte);
}

void AIISerialPrinterCard::Serialize(AIIStream& stream)
{
    AIISuperSerialCard::Serialize(stream);
    stream.WriteInt32(1);
}

void AIISerialPrinterCard::Deserialize(AIIStream& stream)
{
    AIISuperSerialCard::Deserialize(stream);
    if (stream.ReadInt32() != 1)
        ThrowStateError();
}
