#pragma once

#include <cstdint>
#include <span>

#include "cards/AIIMouseFeed.h"
#include "cards/AIIPeripheralCard.h"
#include "core/IAIIVBLObserver.h"

class AIIRamMemory;
class IAIIMouse;

// A mouse card that programs drive through the published mouse firmware entry points.
// Its firmware is our own (cards/rom/MouseCard.s): every entry point only writes one of
// four card registers, and the card does the work here, exchanging positions, status and
// mode with the program through its slot's screen holes in main memory, as the real
// card's firmware does. Interrupts come at the vertical blank: while an interrupt mode is
// on, the card is a VBL observer.
//
// Register writes come from the processor thread and OnVBL from the video frame thread,
// both with the machine lock held; the feed takes the machine lock itself.
class AIIMouseCard final : public AIIPeripheralCard, public AIIMouseFeed, public IAIIVBLObserver {
public:
    // Interrupt causes as the status byte holds them.
    static constexpr int32_t kCauseMove = 0x02;
    static constexpr int32_t kCauseButton = 0x04;
    static constexpr int32_t kCauseVBL = 0x08;

    AIIMouseCard(IAIIMachine* computer, AIIProcessor* processor, AIIBus* bus,
                 AIIPageDispatcher* dispatcher, int slot);
    ~AIIMouseCard() override;

    static std::span<const uint8_t> Firmware();

    void Read(uint16_t address, uint8_t& value) override;
    void Write(uint16_t address, uint8_t value) override;
    void Stop(bool machineLockHeld) override;
    void DetachDevices() override;

    // The host mouse (not owned); null detaches.
    void SetMouse(IAIIMouse* mouse);
    // 0 absolute (the host pointer's position), 1 relative (movements). Each takes the
    // machine lock.
    int GetMouseMode();
    void SetMouseMode(int mode);

    // AIIMouseFeed
    void SetPosition(int x, int y) override;
    void SetButton(int button, bool down) override;
    void MoveBy(int dx, int dy) override;

    // IAIIVBLObserver
    void OnVBL() override;

    // Version 2; version 1 (pending causes stored as an index 1-3) is read too.
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

    // Observation, machine lock held.
    bool IsMouseOn() const { return mOn; }
    int32_t GetPendingCauses() const { return mPendingCauses; }

private:
    bool AnyInterruptMode() const { return mInterruptOnMove || mInterruptOnButton || mInterruptOnVBL; }
    void SwitchOn(bool on);
    void SetMode(uint8_t mode);
    void UpdateVBLObservation();
    void SendBounds();
    void Command(uint8_t command);
    void Clamp(int axis);
    void Init();
    void Serve();
    void ReadMouse();
    void ClearMouse();
    void PosMouse();
    void HomeMouse();
    void WritePositionText();
    // The position less the origin, clamped to the window.
    int32_t ReportedX() const;
    int32_t ReportedY() const;
    // Writes the reported position into the slot's holes; true when it differs from what
    // they held.
    bool WriteReportedPosition();

    uint8_t Hole(uint16_t base, int slot);
    void SetHole(uint16_t base, int slot, uint8_t value);
    int32_t HoleWord(uint16_t lowBase, uint16_t highBase, int slot);

    IAIIMouse* mMouse = nullptr;  // not owned
    AIIRamMemory* mRam;           // not owned; may be null in stand-ins
    bool mOn = false;
    int32_t mX = 0;
    int32_t mY = 0;
    bool mButton0 = false;
    bool mButton1 = false;
    int32_t mButton0AtText = 0;
    int32_t mMinX = 0;
    int32_t mMaxX = 1023;
    int32_t mMinY = 0;
    int32_t mMaxY = 1023;
    bool mInterruptOnMove = false;
    bool mInterruptOnButton = false;
    bool mInterruptOnVBL = false;
    bool mMoved = false;
    bool mButtonPressed = false;
    int32_t mPendingCauses = 0;
    bool mReadButton0 = false;
    bool mReadButton1 = false;
    int32_t mOriginX = 0;
    int32_t mOriginY = 0;
    int32_t mMode = 0;
    bool mObservingVBL = false;
};
