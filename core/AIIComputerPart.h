#pragma once

#include <cstdint>

class AIIStream;
class IAIIMachine;

// Part types. Slot cards use their slot number; the fixed parts have fixed numbers. The
// page dispatcher keeps one entry per type, and saved page maps name parts by type.
enum AIIPartType : int32_t {
    AIIPartSlot0 = 0,
    AIIPartSlot7 = 7,
    AIIPartROM = 8,
    AIIPartRAM = 9,
    AIIPartKeyboard = 10,
    AIIPartVideoGenerator = 11,
    AIIPartBus = 12,
    AIIPartProcessor = 13,
    AIIPartSpeaker = 14,
    AIIPartCassetteInput = 15,
    AIIPartCassetteOutput = 16,
    AIIPartGameInput = 17,
    AIIPartGameOutput = 18,
    AIIPartC040Owner = 19, // owner of $C040-$C04F; no part of this type exists
    AIIPartZ80 = 20,
    AIIPartProcessorClock = 21,
    AIIPartEmptySlot = 22,
    AIIPartVideoRam = 24,
    AIIPartC0SubDispatcher = 26,
    AIIPartCFSubDispatcher = 27,
    AIIPartC3ROMSubDispatcher = 28,
    AIIPartRAMCardSubDispatcher = 29,
};

// Number of part types the page dispatcher has an entry for (0-29).
inline constexpr int kAIIPartTypeCount = 30;

// Base of every part of the emulated machine.
class AIIComputerPart {
public:
    AIIComputerPart(IAIIMachine* computer, int32_t partType)
        : mComputer(computer), mPartType(partType) {}
    virtual ~AIIComputerPart() = default;
    AIIComputerPart(const AIIComputerPart&) = delete;
    AIIComputerPart& operator=(const AIIComputerPart&) = delete;

    // Starts the part's own threads when the machine is switched on.
    virtual void Start() {}
    // Stops and joins them; with lockHeld the caller holds the machine lock, which the
    // part releases while it waits for its thread.
    virtual void Stop(bool lockHeld) { (void)lockHeld; }
    // A hook without effect in every part.
    virtual void PartHook(int, int) {}
    // State: int32 1, int32 part type. A subclass writes its base first.
    virtual void Serialize(AIIStream& stream);
    // Reads it back; another version or another part type throws ("AIIComputerPart", 1).
    virtual void Deserialize(AIIStream& stream);

    int32_t GetPartType() const { return mPartType; }
    IAIIMachine* GetComputer() const { return mComputer; }

    // The one failure of every part's state reader: KXException ("AIIComputerPart", 1).
    [[noreturn]] static void ThrowStateError();

protected:
    IAIIMachine* mComputer; // not owned
    int32_t mPartType;
};
