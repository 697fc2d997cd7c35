#include "cards/AIIPrinterSerialImplementer.h"

#include "cards/IAIIPrinter.h"
#include "core/AIIStream.h"
#include "core/KXException.h"

namespace {
constexpr int kMarkParity = 3;
} // namespace

void AIIPrinterSerialImplementer::SetPrinter(IAIIPrinter* printer)
{
    std::lock_guard<std::mutex> guard(mMutex);
    mPrinter = printer;
}

IAIIPrinter* AIIPrinterSerialImplementer::GetPrinter()
{
    std::lock_guard<std::mutex> guard(mMutex);
    return mPrinter;
}

void AIIPrinterSerialImplementer::SetParity(int code)
{
    std::lock_guard<std::mutex> guard(mMutex);
    mParity = code;
}

void AIIPrinterSerialImplementer::SetDataAndStopBits(int dataBits, int)
{
    std::lock_guard<std::mutex> guard(mMutex);
    mDataBits = dataBits;
}

int AIIPrinterSerialImplementer::GetParity()
{
    std::lock_guard<std::mutex> guard(mMutex);
    return mParity;
}

int AIIPrinterSerialImplementer::GetDataBits()
{
    std::lock_guard<std::mutex> guard(mMutex);
    return mDataBits;
}

void AIIPrinterSerialImplementer::SendByte(uint8_t byte)
{
    std::vector<uint8_t> reply;
    {
        std::lock_guard<std::mutex> guard(mMutex);
        (void)PrintLocked(byte, reply);
    }
    DeliverReply(reply);
}

bool AIIPrinterSerialImplementer::SendByteWhenReady(uint8_t byte)
{
    std::vector<uint8_t> reply;
    {
        std::lock_guard<std::mutex> guard(mMutex);
        // A matrix printer takes whatever it is handed, on line or not: the line itself
        // holds the byte back while the printer is off line. A printer deselected by its
        // own select code still reads, or the code selecting it again could never come.
        if (mPrinter && !mPrinter->TakesData())
            return false;
        if (!PrintLocked(byte, reply))
            return false;
    }
    DeliverReply(reply);
    return true;
}

// Without the mutex: the card takes the machine lock to raise its receive interrupt, and
// the processor thread holds the machine lock when it sets the line format here.
void AIIPrinterSerialImplementer::DeliverReply(const std::vector<uint8_t>& reply)
{
    for (uint8_t answer : reply)
        DeliverReceivedByte(answer, false, false);
}

bool AIIPrinterSerialImplementer::PrintLocked(uint8_t byte, std::vector<uint8_t>& reply)
{
    if (!mPrinter)
        return true;
    uint8_t printed;
    switch (mDataBits) {
    case 5:
        printed = byte & 0x1F;
        break;
    case 6:
        printed = byte & 0x3F;
        break;
    case 7:
        // The eighth bit on the wire is the parity bit: a mark is a one.
        printed = mParity == kMarkParity ? uint8_t(byte | 0x80) : uint8_t(byte & 0x7F);
        break;
    case 8:
        printed = byte;
        break;
    default:
        printed = 0;
        break;
    }
    if (!mPrinter->PrintChar(printed))
        return false;
    reply = mPrinter->TakeReply();
    return true;
}

void AIIPrinterSerialImplementer::GetDCDAndDSR(bool* dcd, bool* dsr)
{
    std::lock_guard<std::mutex> guard(mMutex);
    const bool ready = mPrinter && mPrinter->TakesData();
    if (dcd)
        *dcd = ready;
    if (dsr)
        *dsr = ready;
}

bool AIIPrinterSerialImplementer::GetCTS()
{
    std::lock_guard<std::mutex> guard(mMutex);
    return mPrinter != nullptr;
}

void AIIPrinterSerialImplementer::Serialize(AIIStream& stream)
{
    std::lock_guard<std::mutex> guard(mMutex);
    stream.WriteInt32(1);
    stream.WriteInt32(mParity);
    stream.WriteInt32(mDataBits);
    if (mPrinter)
        mPrinter->Serialize(stream);
}

void AIIPrinterSerialImplementer::Deserialize(AIIStream& stream)
{
    std::lock_guard<std::mutex> guard(mMutex);
    if (stream.ReadInt32() != 1)
        throw KXException("AIIComputerPart", 6);
    const int32_t parity = stream.ReadInt32();
    const int32_t dataBits = stream.ReadInt32();
    if (mPrinter)
        mPrinter->Deserialize(stream);
    mParity = parity;
    mDataBits = dataBits;
}
