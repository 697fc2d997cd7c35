#include "app/printers/QNBDummySerialImplementer.h"

#include "core/AIIStream.h"
#include "core/KXException.h"

QNBDummySerialImplementer::QNBDummySerialImplementer(std::weak_ptr<IQNBSerialDocument> document, int slot)
    : QNBSerialImplementer(std::move(document), slot)
{
}

void QNBDummySerialImplementer::GetDCDAndDSR(bool* dcd, bool* dsr)
{
    *dcd = false;
    *dsr = false;
}

void QNBDummySerialImplementer::Serialize(AIIStream& stream)
{
    QNBSerialImplementer::Serialize(stream);
    stream.WriteInt32(1);
}

void QNBDummySerialImplementer::Deserialize(AIIStream& stream)
{
    if (!mLegacyState)
        QNBSerialImplementer::Deserialize(stream);
    if (stream.ReadInt32() != 1)
        throw KXException("AIIStream", 6);
}
