#include "app/printers/QNBSerialPortButtonModel.h"

#include "platform/LocalizedStrings.h"
#include "platform/ShownText.h"

QNBSerialPortButtonModel::QNBSerialPortButtonModel(QNBSerialImplementer* connection, int slot) : mSlot(slot)
{
    SetConnection(connection);
}

QNBSerialPortButtonModel::~QNBSerialPortButtonModel()
{
    SetConnection(nullptr);
}

void QNBSerialPortButtonModel::SetConnection(QNBSerialImplementer* connection)
{
    if (connection)
        connection->AddRef();
    if (mConnection)
        mConnection->Release();
    mConnection = connection;
}

std::vector<int> QNBSerialPortButtonModel::Refresh(double windowSeconds)
{
    mStatus = mConnection ? mConnection->GetLineStatus(windowSeconds) : QNBSerialImplementer::LineStatus{};
    std::vector<int> changed;
    for (int lamp = 0; lamp < QNBSerialImplementer::kLineCount; ++lamp) {
        if (mStatus[size_t(lamp)] != mPrevStatus[size_t(lamp)]) {
            changed.push_back(lamp);
            mPrevStatus[size_t(lamp)] = mStatus[size_t(lamp)];
        }
    }
    return changed;
}

std::string QNBSerialPortButtonModel::Tooltip() const
{
    std::optional<std::string> name = mConnection ? mConnection->GetDeviceName() : std::nullopt;
    if (!name || name->empty())
        name = LocalizedText("TooltipNoSerialDevice");
    return Format(LocalizedFormat("TooltipSerialPortButton"), ShownName(*name), mSlot);
}

QNBSerialPortButtonModel::MenuState QNBSerialPortButtonModel::Validate(MenuItem item) const
{
    if (!mConnection || mConnection->GetKind() == QNBSerialImplementer::kNothingAttached)
        return {};
    switch (item) {
    case kForceDSR:
        return {true, mConnection->GetForceDSR()};
    case kForceCTS:
        return {true, mConnection->GetForceCTS()};
    case kForceDCD:
        return {true, mConnection->GetForceDCD()};
    case kUseAsyncSend:
        return {mConnection->GetKind() != QNBSerialImplementer::kNamedPipes, !mConnection->GetSyncSend()};
    default:
        return {true, false};
    }
}

std::optional<QNBSerialPortButtonModel::OptionChange> QNBSerialPortButtonModel::Toggle(MenuItem item)
{
    if (!mConnection)
        return std::nullopt;
    switch (item) {
    case kForceDSR: {
        const bool value = !mConnection->GetForceDSR();
        mConnection->SetForceDSR(value);
        return OptionChange{"CfgSerialForceDSROn", value};
    }
    case kForceCTS: {
        const bool value = !mConnection->GetForceCTS();
        mConnection->SetForceCTS(value);
        return OptionChange{"CfgSerialForceCTSOn", value};
    }
    case kForceDCD: {
        const bool value = !mConnection->GetForceDCD();
        mConnection->SetForceDCD(value);
        return OptionChange{"CfgSerialForceDCDOn", value};
    }
    case kUseAsyncSend: {
        const bool value = !mConnection->GetSyncSend();
        mConnection->SetSyncSend(value);
        return OptionChange{"CfgSerialSyncSend", value};
    }
    default:
        return std::nullopt;
    }
}
