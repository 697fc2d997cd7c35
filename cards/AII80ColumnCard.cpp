#include "cards/AII80ColumnCard.h"

#include <algorithm>

#include "cards/AIICardType.h"
#include "core/AIICharacterSet.h"
#include "core/AIIGameInput.h"
#include "core/AIIPrefs.h"
#include "core/AIIStream.h"
#include "core/IAIIMachine.h"
#include "core/IAIIVideo.h"

namespace {

// Registers of the 6845 CRT controller that the card's drawing reads (MC6845 data
// sheet): R10 cursor start line and blink mode, R12/R13 display start, R14/R15 cursor.
constexpr int kCursorStart = 10;
constexpr int kStartHigh = 12;
constexpr int kStartLow = 13;
constexpr int kCursorHigh = 14;
// R10 = $68: cursor from line 8, blinking at 1/32 of the field rate, as the card's
// firmware sets it; any other value shows no cursor.
constexpr uint8_t kBlinkingCursor = 0x68;
constexpr int kRegisterCount = 16;

constexpr int kVisibleCells = AII80ColumnCard::kColumns * AII80ColumnCard::kRows;
constexpr int kAddressMask = AII80ColumnCard::kVideoRamSize - 1;
// The cursor blinks with a period of 2/3 s: lit in the second half.
constexpr int64_t kBlinkPeriodMicros = 666667;
constexpr int64_t kBlinkHalfMicros = 333332;

constexpr int kLit = 15;
constexpr int kDark = 0;

// One character set for every 80-column card of the process, loaded through the lowest
// card; its own mutex so that loading never waits for one card while another draws.
struct SharedCharacterSet {
    std::mutex mutex;
    AIICharacterSet glyphs{false};
};

SharedCharacterSet& Shared80ColumnSet()
{
    static SharedCharacterSet set;
    return set;
}

} // namespace

AII80ColumnCard::AII80ColumnCard(IAIIMachine* computer, AIIProcessor* processor, AIIBus* bus,
                                 AIIPageDispatcher* dispatcher, int slot, const AIIPrefs& configuration,
                                 std::span<const uint8_t> image)
    : AIIPeripheralCard(computer, processor, bus, dispatcher, slot, image, AIICard80Column),
      mFrameRate(int(configuration.GetVideoScanFreq())),
      mRendering(std::make_unique<AIIVideoRendering>())
{
    mVideoRam.fill(0xFF);
    // The card's shift-key modification reads the shift key on push button 2; with no
    // such wire the button must read as released (set).
    if (AIIGameInput* input = computer->GetGameInput())
        input->SetButton(2, true);
}

AII80ColumnCard::~AII80ColumnCard()
{
    mThread.Stop(false);
}

void AII80ColumnCard::SetCharacterROM(const uint8_t* bitmap, int bytesPerRow, int rows, int format)
{
    {
        SharedCharacterSet& shared = Shared80ColumnSet();
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.glyphs.Load(bitmap, bytesPerRow, rows, format);
    }
    RequestRedraw();
}

void AII80ColumnCard::RequestRedraw()
{
    mRedrawRequest.store(true);
}

// Registers and video RAM (processor thread, machine lock held)

void AII80ColumnCard::Read(uint16_t address, uint8_t& value)
{
    address = ReduceAddress(address);
    if (address >= 0xC800 && address <= 0xCFFF) {
        if (mBankedIn)
            value = mVideoRam[address - 0xC800];
        else
            AIIPeripheralCard::Read(address, value);
        return;
    }
    if (address < 0xC080 || address > 0xC08F) {
        AIIPeripheralCard::Read(address, value);
        return;
    }
    switch (address) {
    case 0xC081:
        // R12 and R13 read as 0 (the 6845 cannot read them back); an index beyond the 16
        // registers reads 0 too.
        value = (mIndex < kRegisterCount && mIndex != kStartHigh && mIndex != kStartLow) ? mRegisters[mIndex] : 0;
        break;
    case 0xC082:
        mStatus ^= 0x80;
        value = mStatus;
        break;
    case 0xC084:
        mBankedIn = true;
        value = 0;
        break;
    case 0xC086:
        mBankedIn = false;
        value = 0;
        break;
    default:
        value = 0;
        break;
    }
}

void AII80ColumnCard::Write(uint16_t address, uint8_t value)
{
    address = ReduceAddress(address);
    if (address >= 0xC800 && address <= 0xCFFF && mBankedIn) {
        mVideoRam[address - 0xC800] = value;
        mChanged = true;
        // A program drawing at maximum speed would outrun the eye: keep it at real time
        // for a while.
        if (mComputer->GetSpeedMode() >= 2)
            mComputer->KeepRealTimeFor(1.0);
        return;
    }
    switch (address) {
    case 0xC080:
        mIndex = value;
        break;
    case 0xC081:
        // The display start takes effect as a whole when R12 is written, so that a
        // scrolling program never shows a half-changed start address.
        if (mIndex == kStartHigh) {
            mRegisters[kStartHigh] = value & 0x07;
            mRegisters[kStartLow] = mPendingR13;
        } else if (mIndex == kStartLow) {
            mPendingR13 = value;
        } else if (mIndex == kCursorHigh) {
            mRegisters[kCursorHigh] = value & 0x07;
        } else if (mIndex < kRegisterCount) {
            mRegisters[mIndex] = value;
        }
        mChanged = true;
        break;
    case 0xC084:
        mBankedIn = true;
        break;
    case 0xC086:
        mBankedIn = false;
        break;
    default:
        AIIPeripheralCard::Write(address, value);
        break;
    }
}

const uint8_t* AII80ColumnCard::GetExpansionROMPage(int page, const uint8_t* fallback) const
{
    if (mBankedIn && page >= 0xC8 && page <= 0xCF)
        return mVideoRam.data() + (page - 0xC8) * 256;
    return AIIPeripheralCard::GetExpansionROMPage(page, fallback);
}

void AII80ColumnCard::DetachDevices()
{
    AIIMachineLockGuard lock(mComputer);
    SetVideo(nullptr);
}

// Thread

void AII80ColumnCard::Start()
{
    if (mThread.IsRunning())
        return;
    {
        AIIMachineLockGuard lock(mComputer);
        mStatus = 0;
        mBankedIn = false;
        mIndex = 0;
        mRegisters.fill(0);
        mRedrawAll = true;
    }
    {
        std::lock_guard<std::mutex> card(mMutex);
        mWake = false;
        mSuspend = false;
        mInactive = true;
        mMarkAllDirty = false;
    }
    {
        KXMutexLocker rendering(mRenderingMutex);
        mTicks = 0;
        mRendering->MarkAllDirty();
    }
    mFrameRate = std::clamp(mFrameRate, 10, 60);
    mDeadline = std::chrono::steady_clock::now();
    mThread.Start([this] { FramePass(); });
}

void AII80ColumnCard::Stop(bool machineLockHeld)
{
    mThread.Stop(machineLockHeld);
}

void AII80ColumnCard::Suspend()
{
    {
        std::lock_guard<std::mutex> card(mMutex);
        mWake = true;
        mSuspend = true;
    }
    mCondition.notify_all();
}

void AII80ColumnCard::Resume()
{
    std::lock_guard<std::mutex> card(mMutex);
    mSuspend = false;
}

void AII80ColumnCard::FramePass()
{
    using namespace std::chrono;
    bool markAll = false;
    {
        std::unique_lock<std::mutex> card(mMutex);
        while (!mWake && !mThread.StopRequested()) {
            if (mInactive)
                mCondition.wait(card);
            else if (mCondition.wait_until(card, mDeadline) == std::cv_status::timeout)
                break;
        }
        mWake = false;
        markAll = mMarkAllDirty;
        mMarkAllDirty = false;
        const bool suspend = mSuspend;
        mSuspend = false;
        if (mThread.StopRequested() || mInactive || suspend) {
            // A complete frame asked for still follows once the card draws again.
            mMarkAllDirty = markAll;
            return;
        }
    }

    const int64_t periodNs = (1000000000LL + mFrameRate / 2) / mFrameRate;
    mDeadline = steady_clock::now() + nanoseconds(periodNs);
    DrawPass(markAll);
}

void AII80ColumnCard::RenderWhileFrozen()
{
    DrawPass(true);
}

void AII80ColumnCard::DrawPass(bool markAll)
{
    using namespace std::chrono;
    const auto now = steady_clock::now();
    Registers registers;
    bool redrawAll = false;
    bool blinkPhase = false;
    {
        AIIMachineLockGuard machine(mComputer);
        const int64_t micros = duration_cast<microseconds>(now.time_since_epoch()).count();
        blinkPhase = micros % kBlinkPeriodMicros > kBlinkHalfMicros;
        if (markAll)
            mChanged = true;
        if (mRedrawRequest.exchange(false)) {
            mRedrawAll = true;
            mChanged = true;
        }
        if (blinkPhase != mBlinkPhase) {
            mBlinkPhase = blinkPhase;
        } else if (!mChanged) {
            KXMutexLocker rendering(mRenderingMutex);
            ++mTicks;
            ++mUnchangedTicks;
            return;
        }
        mSnapshot = mVideoRam;
        redrawAll = mRedrawAll;
        mRedrawAll = false;
        registers = mRegisters;
        mChanged = false;
    }

    KXMutexLocker rendering(mRenderingMutex);
    ++mFramesDrawn;
    if (markAll)
        mRendering->MarkAllDirty();
    mRendering->SetMonochrome(mMonochrome);
    ++mTicks;
    DrawFrame(redrawAll, registers, blinkPhase);
    mLastVideoRam = mSnapshot;
    mLastRegisters = registers;
    {
        std::lock_guard<std::mutex> sink(mSinkMutex);
        if (mSink)
            mSink->NewFrame(mRendering.get());
    }
    mRendering->ClearDirtyRects();
}

void AII80ColumnCard::DrawFrame(bool redrawAll, const Registers& registers, bool blinkPhase)
{
    SharedCharacterSet& shared = Shared80ColumnSet();
    std::lock_guard<std::mutex> glyphs(shared.mutex);
    const int start = (registers[kStartHigh] << 8 | registers[kStartLow]) & kAddressMask;
    const int lastStart = (mLastRegisters[kStartHigh] << 8 | mLastRegisters[kStartLow]) & kAddressMask;
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            const int offset = row * kColumns + column;
            const uint8_t value = mSnapshot[(start + offset) & kAddressMask];
            if (redrawAll || value != mLastVideoRam[(lastStart + offset) & kAddressMask])
                DrawCell(column, row, value, false);
        }
    }
    // The cell that held the cursor last frame is drawn plain; the cursor's cell then
    // takes the blink phase.
    if (!redrawAll && mLastRegisters[kCursorStart] == kBlinkingCursor) {
        const int cursor = (mLastRegisters[kCursorHigh] << 8 | mLastRegisters[kCursorHigh + 1]) & kAddressMask;
        const int offset = (cursor - lastStart) & kAddressMask;
        if (offset < kVisibleCells)
            DrawCell(offset % kColumns, offset / kColumns, mSnapshot[(start + offset) & kAddressMask], false);
    }
    if (registers[kCursorStart] == kBlinkingCursor) {
        const int cursor = (registers[kCursorHigh] << 8 | registers[kCursorHigh + 1]) & kAddressMask;
        const int offset = (cursor - start) & kAddressMask;
        if (offset < kVisibleCells)
            DrawCell(offset % kColumns, offset / kColumns, mSnapshot[(start + offset) & kAddressMask], blinkPhase);
    }
}

// Shared set's mutex and the rendering mutex held. Codes below $20 have no glyph of
// their own: they show as a blank cell, which the cursor still inverts.
void AII80ColumnCard::DrawCell(int column, int row, uint8_t value, bool cursor)
{
    const AIICharacterSet& glyphs = Shared80ColumnSet().glyphs;
    const int code = value & 0x7F;
    const bool control = code < 0x20;
    const uint8_t* glyph = glyphs.Glyph(control ? 0x20 : code);
    const bool inverse = control ? cursor : (((value & 0x80) != 0) != cursor);
    mRendering->DrawCharacterRows(column, row, glyph, inverse ? kDark : kLit, inverse ? kLit : kDark, 0, 7);
}

// Picture source

void AII80ColumnCard::SetVideo(IAIIVideo* sink)
{
    std::lock_guard<std::mutex> lock(mSinkMutex);
    mSink = sink;
}

int64_t AII80ColumnCard::GetFrameCount()
{
    KXMutexLocker rendering(mRenderingMutex);
    return mTicks;
}

int64_t AII80ColumnCard::GetFramesDrawn()
{
    KXMutexLocker rendering(mRenderingMutex);
    return mFramesDrawn;
}

int64_t AII80ColumnCard::GetUnchangedFrameCount()
{
    KXMutexLocker rendering(mRenderingMutex);
    return mUnchangedTicks;
}

std::vector<uint8_t> AII80ColumnCard::CopyPicture()
{
    KXMutexLocker rendering(mRenderingMutex);
    const uint8_t* pixels = mRendering->GetPixels();
    return std::vector<uint8_t>(pixels, pixels + AIIVideoInfo::kBufferSize);
}

void AII80ColumnCard::Deactivate()
{
    std::lock_guard<std::mutex> card(mMutex);
    mInactive = true;
}

void AII80ColumnCard::Activate()
{
    {
        std::lock_guard<std::mutex> card(mMutex);
        if (!mInactive)
            return;
        mInactive = false;
        mWake = true;
        mMarkAllDirty = true;
    }
    mCondition.notify_all();
}

bool AII80ColumnCard::IsMonochrome()
{
    KXMutexLocker rendering(mRenderingMutex);
    return mMonochrome;
}

void AII80ColumnCard::SetMonochrome(bool monochrome)
{
    {
        KXMutexLocker rendering(mRenderingMutex);
        mMonochrome = monochrome;
    }
    RequestRedraw();
}

AIIRGBValue AII80ColumnCard::GetMonochromeColor()
{
    KXMutexLocker rendering(mRenderingMutex);
    return mRendering->GetMonochromeColor();
}

void AII80ColumnCard::SetMonochromeColor(const AIIRGBValue& color)
{
    {
        KXMutexLocker rendering(mRenderingMutex);
        mRendering->SetMonochromeColor(color);
    }
    RequestRedraw();
}

std::vector<std::string> AII80ColumnCard::GetScreenTextLines()
{
    VideoRam memory;
    int start;
    {
        AIIMachineLockGuard lock(mComputer);
        memory = mVideoRam;
        start = GetDisplayStart();
    }
    std::vector<std::string> lines;
    lines.reserve(kRows);
    for (int row = 0; row < kRows; ++row) {
        std::string line(kColumns, ' ');
        for (int column = 0; column < kColumns; ++column) {
            const int code = memory[(start + row * kColumns + column) & kAddressMask] & 0x7F;
            if (code > 0x20)
                line[size_t(column)] = char(code);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

int AII80ColumnCard::GetScreenMode(bool* doubleResolution, bool* columns80)
{
    if (doubleResolution)
        *doubleResolution = false;
    if (columns80)
        *columns80 = true;
    return 0;
}

// State (the machine frozen, its lock held)

void AII80ColumnCard::Serialize(AIIStream& stream)
{
    AIIPeripheralCard::Serialize(stream);
    std::lock_guard<std::mutex> card(mMutex);
    KXMutexLocker rendering(mRenderingMutex);
    stream.WriteInt32(2);
    stream.WriteBytes(mVideoRam.data(), kVideoRamSize);
    stream.WriteBytes(mSnapshot.data(), kVideoRamSize);
    stream.WriteBytes(mLastVideoRam.data(), kVideoRamSize);
    stream.WriteBool(mRedrawAll);
    stream.WriteBool(mBankedIn);
    stream.WriteInt32(mIndex);
    stream.WriteBytes(mRegisters.data(), kRegisterCount);
    stream.WriteBytes(mLastRegisters.data(), kRegisterCount);
    stream.WriteInt32(mStatus);
    stream.WriteBool(mWake);
    mRendering->Serialize(stream);
    stream.WriteInt64(mTicks);
    stream.WriteInt64(mUnchangedTicks);
    stream.WriteInt64(mFramesDrawn);
    stream.WriteBool(mInactive);
    stream.WriteBool(mMarkAllDirty);
    stream.WriteInt32(mPendingR13);
    stream.WriteBool(mMonochrome);
    stream.WriteBool(mChanged);
    stream.WriteBool(mBlinkPhase);
    stream.WriteBool(mThread.StopRequested());
}

void AII80ColumnCard::Deserialize(AIIStream& stream)
{
    AIIPeripheralCard::Deserialize(stream);
    const int32_t version = stream.ReadInt32();
    if (version != 1 && version != 2)
        ThrowStateError();
    auto byteValue = [](int32_t value) {
        if (value < 0 || value > 255)
            ThrowStateError();
        return uint8_t(value);
    };
    VideoRam videoRam, snapshot, lastVideoRam;
    stream.ReadBytes(videoRam.data(), kVideoRamSize);
    stream.ReadBytes(snapshot.data(), kVideoRamSize);
    stream.ReadBytes(lastVideoRam.data(), kVideoRamSize);
    const bool redrawAll = stream.ReadBool();
    const bool bankedIn = stream.ReadBool();
    // Programs may leave any byte in the index register.
    const uint8_t index = byteValue(stream.ReadInt32());
    Registers registers, lastRegisters;
    stream.ReadBytes(registers.data(), kRegisterCount);
    stream.ReadBytes(lastRegisters.data(), kRegisterCount);
    const uint8_t status = byteValue(stream.ReadInt32());
    const bool wake = stream.ReadBool();
    auto rendering = std::make_unique<AIIVideoRendering>();
    rendering->Deserialize(stream);
    const int64_t ticks = stream.ReadInt64();
    const int64_t unchanged = stream.ReadInt64();
    const int64_t drawn = stream.ReadInt64();
    const bool inactive = stream.ReadBool();
    const bool markAll = stream.ReadBool();
    const uint8_t pendingR13 = byteValue(stream.ReadInt32());
    const bool monochrome = stream.ReadBool();
    const bool changed = stream.ReadBool();
    const bool blinkPhase = stream.ReadBool();
    if (version >= 2)
        stream.ReadBool(); // the stop flag belongs to the running thread, not to the state

    mVideoRam = videoRam;
    mSnapshot = snapshot;
    mLastVideoRam = lastVideoRam;
    mRedrawAll = redrawAll;
    mBankedIn = bankedIn;
    mIndex = index;
    mRegisters = registers;
    mLastRegisters = lastRegisters;
    mStatus = status;
    mPendingR13 = pendingR13;
    mChanged = changed;
    mBlinkPhase = blinkPhase;
    {
        KXMutexLocker lock(mRenderingMutex);
        mRendering.swap(rendering);
        mTicks = ticks;
        mUnchangedTicks = unchanged;
        mFramesDrawn = drawn;
        mMonochrome = monochrome;
    }
    {
        std::lock_guard<std::mutex> card(mMutex);
        mWake = wake;
        mInactive = inactive;
        mMarkAllDirty = markAll;
    }
    mCondition.notify_all();
}
