#pragma once

#include <filesystem>
#include <fstream>
#include <array>
#include <initializer_list>
#include <memory>
#include <string>

#include "app/configuration/QNBConfiguration.h"
#include "app/configuration/QNBPrinterDefaults.h"
#include "app/document/QNBDocument.h"
#include "app/printers/QNBMatrixPrinter.h"
#include "cards/AIICardType.h"
#include "media/QNBDiskette.h"
#include "media/QNBHardDisk.h"
#include "platform/HostServices.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/support/Fixtures.h"

namespace quenby::test {

// A IIe whose slots hold only what a test asks: Disk II cards and ProDOS block-device
// cards, with their drive entries.
inline QNBConfiguration MachineWithDrives(std::initializer_list<int> diskIISlots,
                                          std::initializer_list<int> hardDiskSlots = {})
{
    QNBConfiguration configuration(2);
    for (int slot = 1; slot < AIIPrefs::kSlotCount; ++slot) {
        configuration.SetSlotContents(slot, AIICardEmpty);
        configuration.SetSlotDevice(slot, 0, QNBSlotDeviceConfig());
        configuration.SetSlotDevice(slot, 1, QNBSlotDeviceConfig());
    }
    auto give = [&configuration](int slot, int card, int deviceType) {
        configuration.SetSlotContents(slot, card);
        for (int connection = 0; connection < QNBConfiguration::kConnectionCount; ++connection)
            configuration.SlotDevice(slot, connection).SetDeviceType(deviceType);
    };
    for (int slot : diskIISlots)
        give(slot, AIICardDiskII, QNBDeviceDiskII);
    for (int slot : hardDiskSlots)
        give(slot, AIICardProdosBlockDev, QNBDeviceHardDisk);
    return configuration;
}

// A IIe with an Epson FX-80 on the Grappler+ in slot 1 and nothing else in its slots.
inline QNBConfiguration MachineWithAnEpsonFX80()
{
    QNBConfiguration configuration = MachineWithDrives({});
    configuration.SetSlotContents(1, AIICardGrapplerPlus);
    configuration.SlotDevice(1, 0).SetDeviceType(QNBDeviceEpsonFX80);
    configuration.SlotDevice(1, 0).SetOptions(std::make_shared<const QNBDeviceOptions>(EpsonFX80DefaultOptions()));
    return configuration;
}

// The dot-matrix printer of slot 1, as the machine has it now.
inline QNBMatrixPrinter* PrinterInSlot1(QNBDocument& document)
{
    return dynamic_cast<QNBMatrixPrinter*>(document.configuration()->SlotDevice(1, 0).GetImplementer());
}

// Prints the bytes as the printer card hands them over.
inline void Print(QNBPrinter& printer, const std::string& bytes)
{
    for (char byte : bytes)
        printer.PrintChar(uint8_t(byte));
}

// Track 1 in a program's own format, no sector of which reads back, written with the
// machine lock held as the drive holds it; then, if asked, the drive comes to rest.
enum class DriveAfterwards { Turning, AtRest };
inline void WriteOwnFormatTrack1(IMachineLock& lock, QNBDiskette& diskette, DriveAfterwards drive)
{
    MachineLockGuard guard(lock);
    for (uint64_t position = 0; position < 6304; ++position) {
        uint64_t at = position;
        diskette.WriteNibble(2, at, 0x96);
    }
    if (drive == DriveAfterwards::AtRest)
        diskette.StopRotation(0);
}

// A document of that configuration on a fake computer, its window loaded and shown.
inline std::shared_ptr<QNBDocument> OpenFakeWith(DocumentTestKit& kit, const QNBConfiguration& configuration)
{
    std::shared_ptr<QNBDocument> document = QNBDocument::Create();
    document->setConfiguration(std::make_unique<QNBConfiguration>(configuration));
    std::shared_ptr<CallLog> calls = kit.log;
    document->setComputerFactory([calls](const QNBConfiguration& made, int, const auto&) {
        return std::make_unique<FakeComputer>(calls, made.GetComputerType());
    });
    return kit.Show(document);
}

// The first block of the first file of the folder volume in the drive, filled, as ProDOS
// writes a file of the same length without a change of its entry: the volume holds it
// until it writes it back.
inline void HoldAWrite(QNBHardDisk& drive, uint8_t fill)
{
    std::array<uint8_t, 512> directory{};
    drive.ReadBlock(2, directory.data());
    const uint8_t* entry = directory.data() + 4 + 39;
    std::array<uint8_t, 512> data;
    data.fill(fill);
    drive.WriteBlock(unsigned(entry[17] | entry[18] << 8), data.data());
}

// A file of that size (zeros) in the test's temporary folder.
inline std::filesystem::path MakeSizedFile(const std::string& name, uint64_t size)
{
    const std::filesystem::path path = TestTempDir() / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).close();
    std::filesystem::resize_file(path, size);
    return path;
}

} // namespace quenby::test
