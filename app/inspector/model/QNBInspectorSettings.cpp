#include "app/inspector/model/QNBInspectorSettings.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unordered_map>

#include "app/inspector/model/QNBComputerLock.h"
#include "app/inspector/model/QNBInspector6502Disassembler.h"
#include "core/AII6502Core.h"
#include "core/AIIComputer.h"
#include "core/AIIInspector.h"
#include "core/KXException.h"
#include "core/KXLogFile.h"
#include "platform/archive/KXKeyedArchiver.h"
#include "platform/archive/KXKeyedUnarchiver.h"

namespace {

constexpr const char* kVersionKey = "QNBInspSettingsVersionNo";
constexpr int kArchiveVersion = 1;
constexpr const char* kNumBreakpointsKey = "QNBInspSettingsNumBreakpoints";
constexpr const char* kBreakOnBRKKey = "QNBInspSettingsBreakOnBRK";
constexpr const char* kBreakOnInvalidKey = "QNBInspSettingsBreakOnInvalid";
constexpr const char* kNumMemoryWatchpointsKey = "QNBInspSettingsNumMWP";
constexpr const char* kNumProcessorWatchpointsKey = "QNBInspSettingsNumPWP";
constexpr const char* kNumIOAddressesKey = "QNBInspSettingsNumIOAddr";
constexpr const char* kTrailActiveKey = "QNBInspSettingsTrailActive";
constexpr const char* kTrailSizeKey = "QNBInspSettingsTrailSize";

// "QNBInspSettings<name>[<index>]": the keys of one entry of a list.
std::string EntryKey(const char* name, int index)
{
    char key[64];
    std::snprintf(key, sizeof key, "QNBInspSettings%s[%d]", name, index);
    return key;
}

} // namespace

QNBInspectorSettings::QNBInspectorSettings(AIIComputer* computer)
    : mComputer(computer), mInvalidOpcodes(&QNBInspector6502Disassembler::InvalidOpcodes(false))
{
}

QNBInspectorSettings::QNBInspectorSettings(AIIComputer* computer, std::span<const uint8_t> archive)
    : QNBInspectorSettings(computer)
{
    try {
        const KXKeyedUnarchiver unarchiver(archive);
        ReadArchive(unarchiver);
    } catch (const KXException& e) {
        SetDefaults();
        LogMessage("QNBInspectorSettings: unreadable settings archive, defaults used (%s)", e.Describe().c_str());
    }
}

void QNBInspectorSettings::SetDefaults()
{
    QNBComputerLock lock(mComputer);
    mEnabledAddresses.reset();
    mBreakpoints.clear();
    mBreakOnBRK = false;
    mBreakOnInvalid = false;
    mMemoryWatchpoints.clear();
    mProcessorWatchpoints.clear();
    mIOBreaks.fill({});
    mTrailActive = false;
    mTrailSize = kDefaultTrailSize;
}

void QNBInspectorSettings::SetInspector(AIIInspector* inspector)
{
    QNBComputerLock lock(mComputer);
    mInspector = inspector;
    if (!inspector)
        return;
    mInvalidOpcodes = &QNBInspector6502Disassembler::InvalidOpcodes(inspector->GetProcessorType() == kKind65C02);
    // Watchpoints from the breakpoints sheet of an inspector that was not attached: their
    // value now is the one they watch from.
    for (MemoryWatchpoint& watchpoint : mMemoryWatchpoints) {
        if (watchpoint.referencePending)
            inspector->ReadMemory(&watchpoint.referenceValue, uint16_t(watchpoint.address), 1);
        watchpoint.referencePending = false;
    }
    AIIInspectorRegisters registers;
    inspector->GetRegisters(&registers);
    for (ProcessorWatchpoint& watchpoint : mProcessorWatchpoints) {
        if (watchpoint.referencePending)
            watchpoint.referenceValue = GetProcessorItemValue(registers, watchpoint.item);
        watchpoint.referencePending = false;
    }
}

// ---- breakpoints -----------------------------------------------------------------------

void QNBInspectorSettings::SetBreakpoint(int address, bool enabled, const std::optional<std::string>& comment)
{
    address &= 0xFFFF;
    QNBComputerLock lock(mComputer);
    mEnabledAddresses.set(size_t(address), enabled);
    const auto found = std::find_if(mBreakpoints.begin(), mBreakpoints.end(),
                                    [address](const RegularBreakpoint& b) { return b.address == address; });
    if (found == mBreakpoints.end()) {
        mBreakpoints.push_back({enabled, address, comment.value_or(std::string())});
        return;
    }
    found->enabled = enabled;
    if (comment)
        found->comment = *comment;
}

void QNBInspectorSettings::EnableBreakpoint(int address)
{
    SetBreakpoint(address, true);
}

void QNBInspectorSettings::DisableBreakpoint(int address)
{
    SetBreakpoint(address, false);
}

void QNBInspectorSettings::RemoveBreakpoint(int address)
{
    address &= 0xFFFF;
    QNBComputerLock lock(mComputer);
    mEnabledAddresses.reset(size_t(address));
    const auto found = std::find_if(mBreakpoints.begin(), mBreakpoints.end(),
                                    [address](const RegularBreakpoint& b) { return b.address == address; });
    if (found != mBreakpoints.end())
        mBreakpoints.erase(found);
}

void QNBInspectorSettings::RemoveAllBreakpoints()
{
    QNBComputerLock lock(mComputer);
    mEnabledAddresses.reset();
    mBreakpoints.clear();
}

bool QNBInspectorSettings::HasBreakpointAt(int address) const
{
    return address >= 0 && address <= 0xFFFF && mEnabledAddresses.test(size_t(address));
}

const QNBInspectorSettings::RegularBreakpoint* QNBInspectorSettings::FindBreakpoint(int address) const
{
    for (const RegularBreakpoint& breakpoint : mBreakpoints)
        if (breakpoint.address == address)
            return &breakpoint;
    return nullptr;
}

const QNBInspectorSettings::RegularBreakpoint* QNBInspectorSettings::FindDisabledBreakpoint(int address) const
{
    for (const RegularBreakpoint& breakpoint : mBreakpoints)
        if (breakpoint.address == address && !breakpoint.enabled)
            return &breakpoint;
    return nullptr;
}

void QNBInspectorSettings::SetBreakOnBRK(bool on)
{
    QNBComputerLock lock(mComputer);
    mBreakOnBRK = on;
}

void QNBInspectorSettings::SetBreakOnInvalid(bool on)
{
    QNBComputerLock lock(mComputer);
    mBreakOnInvalid = on;
}

// ---- watchpoints -----------------------------------------------------------------------

void QNBInspectorSettings::AddMemoryWatchpointAtCurrentValue(int address, bool enabled, const std::string& comment)
{
    QNBComputerLock lock(mComputer);
    if (std::any_of(mMemoryWatchpoints.begin(), mMemoryWatchpoints.end(),
                    [address](const MemoryWatchpoint& w) { return w.address == address; }))
        return;
    uint8_t value = 0;
    if (mInspector)
        mInspector->ReadMemory(&value, uint16_t(address), 1);
    mMemoryWatchpoints.push_back({enabled, address, value, comment, mInspector == nullptr});
}

void QNBInspectorSettings::AddProcessorWatchpointAtCurrentValue(int item, bool enabled)
{
    QNBComputerLock lock(mComputer);
    if (std::any_of(mProcessorWatchpoints.begin(), mProcessorWatchpoints.end(),
                    [item](const ProcessorWatchpoint& w) { return w.item == item; }))
        return;
    AIIInspectorRegisters registers;
    if (mInspector)
        mInspector->GetRegisters(&registers);
    mProcessorWatchpoints.push_back({enabled, item, GetProcessorItemValue(registers, item), mInspector == nullptr});
}

void QNBInspectorSettings::AddMemoryWatchpoint(int address, bool enabled, const std::string& comment,
                                               uint8_t reference)
{
    mMemoryWatchpoints.push_back({enabled, address, reference, comment});
}

void QNBInspectorSettings::AddProcessorWatchpoint(int item, bool enabled, uint8_t reference)
{
    mProcessorWatchpoints.push_back({enabled, item, reference});
}

void QNBInspectorSettings::RemoveAllMemoryWatchpoints()
{
    QNBComputerLock lock(mComputer);
    mMemoryWatchpoints.clear();
}

void QNBInspectorSettings::RemoveAllProcessorWatchpoints()
{
    QNBComputerLock lock(mComputer);
    mProcessorWatchpoints.clear();
}

uint8_t QNBInspectorSettings::GetProcessorItemValue(const AIIInspectorRegisters& registers, int item)
{
    switch (item) {
    case kItemA:
        return registers.a;
    case kItemX:
        return registers.x;
    case kItemY:
        return registers.y;
    case kItemS:
        return registers.s;
    case kItemP:
        return registers.p;
    case kItemN:
        return registers.p & 0x80;
    case kItemV:
        return registers.p & 0x40;
    case kItemB:
        return registers.p & 0x10;
    case kItemD:
        return registers.p & 0x08;
    case kItemI:
        return registers.p & 0x04;
    case kItemZ:
        return registers.p & 0x02;
    case kItemC:
        return registers.p & 0x01;
    default:
        return 0;
    }
}

// ---- I/O breaks and trail ----------------------------------------------------------------

void QNBInspectorSettings::SetIOBreak(int index, bool fetch, bool put)
{
    if (index < 0 || index >= kIOAddressCount)
        return;
    QNBComputerLock lock(mComputer);
    mIOBreaks[size_t(index)] = {fetch, put};
}

void QNBInspectorSettings::SetTrail(bool active, int size)
{
    QNBComputerLock lock(mComputer);
    mTrailActive = active;
    if (size != 0)
        mTrailSize = size;
}

void QNBInspectorSettings::SetTrailSize(int size)
{
    QNBComputerLock lock(mComputer);
    mTrailSize = size;
}

// ---- the checks before each instruction --------------------------------------------------

int QNBInspectorSettings::CheckInstructionConditions(uint16_t pc)
{
    // Reading the opcode and the registers has no side effects, so they are only read when
    // a check needs them.
    if (mBreakOnBRK || mBreakOnInvalid) {
        uint8_t opcode = 0;
        mInspector->ReadMemory(&opcode, pc, 1);
        if (mBreakOnBRK && opcode == 0x00)
            return 2;
        if (mBreakOnInvalid && (*mInvalidOpcodes)[opcode])
            return 3;
    }
    if (!mMemoryWatchpoints.empty() && CheckMemoryWatchpoints())
        return 6;
    if (!mProcessorWatchpoints.empty()) {
        AIIInspectorRegisters registers;
        if (mInspector->GetRegisters(&registers) && CheckProcessorWatchpoints(registers))
            return 7;
    }
    return 0;
}

bool QNBInspectorSettings::CheckMemoryWatchpoints()
{
    if (!mInspector)
        return false;
    for (const MemoryWatchpoint& watchpoint : mMemoryWatchpoints) {
        if (!watchpoint.enabled)
            continue;
        uint8_t value = 0;
        mInspector->ReadMemory(&value, uint16_t(watchpoint.address), 1);
        if (value != watchpoint.referenceValue) {
            mLastMemoryWatchAddress = watchpoint.address;
            mOldValue = watchpoint.referenceValue;
            mNewValue = value;
            return true;
        }
    }
    return false;
}

bool QNBInspectorSettings::CheckProcessorWatchpoints(const AIIInspectorRegisters& registers)
{
    for (const ProcessorWatchpoint& watchpoint : mProcessorWatchpoints) {
        if (!watchpoint.enabled)
            continue;
        const uint8_t value = GetProcessorItemValue(registers, watchpoint.item);
        if (value != watchpoint.referenceValue) {
            mLastProcessorWatchItem = watchpoint.item;
            mOldValue = watchpoint.referenceValue;
            mNewValue = value;
            return true;
        }
    }
    return false;
}

void QNBInspectorSettings::RefreshWatchpointReferences()
{
    QNBComputerLock lock(mComputer);
    if (!mInspector)
        return;
    for (MemoryWatchpoint& watchpoint : mMemoryWatchpoints)
        mInspector->ReadMemory(&watchpoint.referenceValue, uint16_t(watchpoint.address), 1);
    AIIInspectorRegisters registers;
    if (!mInspector->GetRegisters(&registers))
        return;
    for (ProcessorWatchpoint& watchpoint : mProcessorWatchpoints)
        watchpoint.referenceValue = GetProcessorItemValue(registers, watchpoint.item);
}

void QNBInspectorSettings::GetMemoryWatchHit(int* address, uint8_t* oldValue, uint8_t* newValue) const
{
    *address = mLastMemoryWatchAddress;
    *oldValue = mOldValue;
    *newValue = mNewValue;
}

void QNBInspectorSettings::GetProcessorWatchHit(int* item, uint8_t* oldValue, uint8_t* newValue) const
{
    *item = mLastProcessorWatchItem;
    *oldValue = mOldValue;
    *newValue = mNewValue;
}

void QNBInspectorSettings::GetIOBreakHit(uint16_t* address, uint8_t* value) const
{
    *address = mLastIOAddress;
    *value = mLastIOValue;
}

void QNBInspectorSettings::SetIOBreakHit(uint16_t address, uint8_t value)
{
    mLastIOAddress = address;
    mLastIOValue = value;
}

// ---- the archive -----------------------------------------------------------------------

std::vector<uint8_t> QNBInspectorSettings::Archive() const
{
    KXKeyedArchiver archive;
    archive.EncodeInt32(kVersionKey, kArchiveVersion);
    archive.EncodeInt32(kNumBreakpointsKey, int32_t(mBreakpoints.size()));
    for (size_t i = 0; i < mBreakpoints.size(); ++i) {
        const RegularBreakpoint& breakpoint = mBreakpoints[i];
        archive.EncodeBool(EntryKey("BPEnabled", int(i)), breakpoint.enabled);
        archive.EncodeInt32(EntryKey("BPAddress", int(i)), breakpoint.address);
        archive.EncodeString(EntryKey("BPComment", int(i)), breakpoint.comment);
    }
    archive.EncodeBool(kBreakOnBRKKey, mBreakOnBRK);
    archive.EncodeBool(kBreakOnInvalidKey, mBreakOnInvalid);
    archive.EncodeInt32(kNumMemoryWatchpointsKey, int32_t(mMemoryWatchpoints.size()));
    for (size_t i = 0; i < mMemoryWatchpoints.size(); ++i) {
        const MemoryWatchpoint& watchpoint = mMemoryWatchpoints[i];
        archive.EncodeBool(EntryKey("MWPEnabled", int(i)), watchpoint.enabled);
        archive.EncodeInt32(EntryKey("MWPAddress", int(i)), watchpoint.address);
        archive.EncodeInt32(EntryKey("MWPRefValue", int(i)), watchpoint.referenceValue);
        archive.EncodeString(EntryKey("MWPComment", int(i)), watchpoint.comment);
    }
    archive.EncodeInt32(kNumProcessorWatchpointsKey, int32_t(mProcessorWatchpoints.size()));
    for (size_t i = 0; i < mProcessorWatchpoints.size(); ++i) {
        const ProcessorWatchpoint& watchpoint = mProcessorWatchpoints[i];
        archive.EncodeBool(EntryKey("PWPEnabled", int(i)), watchpoint.enabled);
        archive.EncodeInt32(EntryKey("PWPItem", int(i)), watchpoint.item);
        archive.EncodeInt32(EntryKey("PWPRefValue", int(i)), watchpoint.referenceValue);
    }
    archive.EncodeInt32(kNumIOAddressesKey, kIOAddressCount);
    for (int i = 0; i < kIOAddressCount; ++i) {
        archive.EncodeBool(EntryKey("IOFetch", i), mIOBreaks[size_t(i)].fetch);
        archive.EncodeBool(EntryKey("IOPut", i), mIOBreaks[size_t(i)].put);
    }
    archive.EncodeBool(kTrailActiveKey, mTrailActive);
    archive.EncodeInt32(kTrailSizeKey, mTrailSize);
    return archive.Finish();
}

// The archive may come from anywhere: a list ends at its first entry with a key missing
// (so a count far beyond the entries costs nothing), addresses are taken to 16 bits and
// items to the twelve there are, and a trail size the trail cannot have becomes the
// default. The version is not consulted: version 1 is the only one.
void QNBInspectorSettings::ReadArchive(const KXKeyedUnarchiver& archive)
{
    const auto hasKeys = [&archive](std::initializer_list<const std::string*> keys) {
        return std::all_of(keys.begin(), keys.end(), [&archive](const std::string* key) {
            return archive.ContainsKey(*key);
        });
    };

    // A repeated address changes the breakpoint read before, as SetBreakpoint would; the
    // index keeps that merge linear in the number of entries.
    {
        QNBComputerLock lock(mComputer);
        std::unordered_map<int, size_t> indexOfAddress;
        const int count = archive.DecodeInt32(kNumBreakpointsKey);
        for (int i = 0; i < count; ++i) {
            const std::string enabledKey = EntryKey("BPEnabled", i);
            const std::string addressKey = EntryKey("BPAddress", i);
            const std::string commentKey = EntryKey("BPComment", i);
            if (!hasKeys({&enabledKey, &addressKey, &commentKey}))
                break;
            const bool enabled = archive.DecodeBool(enabledKey);
            const int address = archive.DecodeInt32(addressKey) & 0xFFFF;
            std::optional<std::string> comment = archive.DecodeString(commentKey);
            mEnabledAddresses.set(size_t(address), enabled);
            const auto [index, added] = indexOfAddress.try_emplace(address, mBreakpoints.size());
            if (added) {
                mBreakpoints.push_back({enabled, address, comment.value_or(std::string())});
            } else {
                mBreakpoints[index->second].enabled = enabled;
                if (comment)
                    mBreakpoints[index->second].comment = std::move(*comment);
            }
        }
    }

    SetBreakOnBRK(archive.DecodeBool(kBreakOnBRKKey));
    SetBreakOnInvalid(archive.DecodeBool(kBreakOnInvalidKey));

    const int memoryCount = archive.DecodeInt32(kNumMemoryWatchpointsKey);
    for (int i = 0; i < memoryCount; ++i) {
        const std::string enabledKey = EntryKey("MWPEnabled", i);
        const std::string addressKey = EntryKey("MWPAddress", i);
        const std::string referenceKey = EntryKey("MWPRefValue", i);
        const std::string commentKey = EntryKey("MWPComment", i);
        if (!hasKeys({&enabledKey, &addressKey, &referenceKey, &commentKey}))
            break;
        AddMemoryWatchpoint(archive.DecodeInt32(addressKey) & 0xFFFF, archive.DecodeBool(enabledKey),
                            archive.DecodeString(commentKey).value_or(std::string()),
                            uint8_t(archive.DecodeInt32(referenceKey)));
    }
    const int processorCount = archive.DecodeInt32(kNumProcessorWatchpointsKey);
    for (int i = 0; i < processorCount; ++i) {
        const std::string enabledKey = EntryKey("PWPEnabled", i);
        const std::string itemKey = EntryKey("PWPItem", i);
        const std::string referenceKey = EntryKey("PWPRefValue", i);
        if (!hasKeys({&enabledKey, &itemKey, &referenceKey}))
            break;
        AddProcessorWatchpoint(std::clamp(archive.DecodeInt32(itemKey), 0, kProcessorItemCount - 1),
                               archive.DecodeBool(enabledKey), uint8_t(archive.DecodeInt32(referenceKey)));
    }

    {
        QNBComputerLock lock(mComputer);
        const int count = std::min(archive.DecodeInt32(kNumIOAddressesKey), kIOAddressCount);
        for (int i = 0; i < count; ++i) {
            const std::string fetchKey = EntryKey("IOFetch", i);
            const std::string putKey = EntryKey("IOPut", i);
            if (!hasKeys({&fetchKey, &putKey}))
                break;
            mIOBreaks[size_t(i)] = {archive.DecodeBool(fetchKey), archive.DecodeBool(putKey)};
        }
    }

    const int trailSize = archive.DecodeInt32(kTrailSizeKey);
    SetTrail(archive.DecodeBool(kTrailActiveKey),
             trailSize >= 1 && trailSize <= kMaximumTrailSize ? trailSize : kDefaultTrailSize);
}
