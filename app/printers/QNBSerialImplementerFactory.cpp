#include "app/printers/QNBSerialImplementerFactory.h"

#include <cstring>

#include "app/printers/QNBDummySerialImplementer.h"
#include "app/printers/QNBSerialPipeFolder.h"
#include "app/printers/QNBSerialPort.h"
#include "app/printers/QNBSerialStream.h"
#include "core/KXException.h"
#include "core/KXLogFile.h"
#include "platform/LocalizedStrings.h"

bool QNBSerialImplementerFactory::BoolOption(const QNBDeviceOptions& entry, const std::string& key)
{
    const auto found = entry.find(key);
    if (found == entry.end())
        return false;
    if (const bool* flag = found->second.boolean())
        return *flag;
    const int64_t* number = found->second.integer();
    return number && *number != 0;
}

std::string QNBSerialImplementerFactory::TextOption(const QNBDeviceOptions& entry, const std::string& key)
{
    const auto found = entry.find(key);
    const std::string* text = found == entry.end() ? nullptr : found->second.string();
    return text ? *text : std::string();
}

QNBSerialImplementer* QNBSerialImplementerFactory::CreateSerialImplementer(
    const std::weak_ptr<IQNBSerialDocument>& document, const QNBDeviceOptions* entry, int slot)
{
    if (!entry)
        return new QNBDummySerialImplementer(document, slot);
    const std::string name = TextOption(*entry, "CfgSerialPortName");
    if (name.rfind("file://", 0) == 0) {
        if (!QNBSerialPipeFolder::CanonicalFileURL(name))
            throw KXException("QNBSerialImplementerFactory", 1, name);
        return CreateSerialStream(document, *entry, slot);
    }
    if (!name.empty())
        return CreateSerialPort(document, *entry, slot);
    auto* dummy = new QNBDummySerialImplementer(document, slot);
    dummy->SetLegacyState(!entry->count("QNBConfSavedAsModernSerialPort"));
    return dummy;
}

QNBSerialImplementer* QNBSerialImplementerFactory::CreateSerialStream(const std::weak_ptr<IQNBSerialDocument>& document,
                                                                      const QNBDeviceOptions& entry, int slot)
{
    const std::string name = TextOption(entry, "CfgSerialPortName");
    const std::optional<std::string> url = QNBSerialPipeFolder::CanonicalFileURL(name);
    if (!url)
        throw KXException("QNBSerialImplementerFactory", 1, name);
    const std::string path = *QNBSerialPipeFolder::PathForFileURL(*url);
    int error = 0;
    switch (QNBSerialPipeFolder::Prepare(path, &error)) {
    case QNBSerialPipeFolder::Preparation::kReady:
        break;
    case QNBSerialPipeFolder::Preparation::kNotAFolder:
        throw KXException("QNBSerialImplementerFactory", 2, path);
    case QNBSerialPipeFolder::Preparation::kCannotCreate:
        LogErrorMessage("Error creating directory; %s: %s", path.c_str(), std::strerror(error));
        throw KXException("QNBSerialImplementerFactory", 3, path);
    case QNBSerialPipeFolder::Preparation::kNotPrivate:
        LogErrorMessage("Error creating directory; %s belongs to another user or may be changed by others",
                        path.c_str());
        throw KXException("QNBSerialImplementerFactory", 3, path);
    }
    auto* stream = new QNBSerialStream(*url, path, document, slot);
    ApplyLineOptions(entry, stream);
    return stream;
}

QNBSerialImplementer* QNBSerialImplementerFactory::CreateSerialPort(const std::weak_ptr<IQNBSerialDocument>& document,
                                                                    const QNBDeviceOptions& entry, int slot)
{
    auto* port = new QNBSerialPort(TextOption(entry, "CfgSerialPortName"), document, slot);
    ApplyLineOptions(entry, port);
    return port;
}

void QNBSerialImplementerFactory::ApplyLineOptions(const QNBDeviceOptions& entry, QNBSerialImplementer* connection)
{
    connection->SetForceCTS(BoolOption(entry, "CfgSerialForceCTSOn"));
    connection->SetForceDCD(BoolOption(entry, "CfgSerialForceDCDOn"));
    connection->SetForceDSR(BoolOption(entry, "CfgSerialForceDSROn"));
    connection->SetSyncSend(BoolOption(entry, "CfgSerialSyncSend"));
}

std::string QNBSerialImplementerFactory::ErrorText(const KXException& error, const std::string& configuredName,
                                                   int slot)
{
    const std::string context = error.GetContext() ? error.GetContext() : "";
    if (context == "QNBSerialPort") {
        char key[32];
        std::snprintf(key, sizeof key, "QNBSerialPort%02d", int(error.GetCode()));
        if (LocalizedStrings::Application().Find(key))
            return Format(LocalizedFormat(key), configuredName, slot);
    }
    if (context == "QNBSerialImplementerFactory")
        return LocalizedText("QNBSerialImplementerFactoryIDText") + LocalizedTextForException(error);
    return LocalizedTextForException(error);
}
