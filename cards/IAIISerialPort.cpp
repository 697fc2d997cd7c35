#include "cards/IAIISerialPort.h"

#include <array>

#include "cards/AIISuperSerialCard.h"

namespace {
constexpr std::array<int, 16> kBaudRates{0,    50,   75,   110,  135,  150,  300,  600,
                                         1200, 1800, 2400, 3600, 4800, 7200, 9600, 19200};
} // namespace

void IAIISerialPort::AttachCard(AIISuperSerialCard* card)
{
    {
        std::lock_guard<std::mutex> guard(mCardMutex);
        mCard = card;
    }
    EnableReceive(true);
}

void IAIISerialPort::DetachCard()
{
    EnableReceive(false);
    std::lock_guard<std::mutex> guard(mCardMutex);
    mCard = nullptr;
}

void IAIISerialPort::DeliverReceivedByte(uint8_t byte, bool parityError, bool framingError)
{
    AIISuperSerialCard* card;
    {
        // The card counts the delivery before the port lets go of it, so the card cannot
        // be destroyed under the delivery.
        std::lock_guard<std::mutex> guard(mCardMutex);
        card = mCard;
        if (!card)
            return;
        card->BeginDelivery();
    }
    card->ReceiveByte(byte, parityError, framingError);
    card->EndDelivery();
}

int IAIISerialPort::BaudRateForCode(int code)
{
    return code >= 1 && code <= 15 ? kBaudRates[size_t(code)] : 0;
}
