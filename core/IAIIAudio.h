#pragma once

#include <cstdint>

class AIIStream;

// A host sound sink. The speaker hands it unsigned 8-bit samples around 128, the cassette
// output signed ones around 0, the Mockingboard signed 16-bit ones.
class IAIIAudio {
public:
    virtual void PlaySamples8(unsigned count, const uint8_t* samples) = 0;
    virtual void PlaySamples16(unsigned count, const int16_t* samples) = 0;
    // A sound segment starts at this emulated time in microseconds.
    virtual void BeginSound(uint64_t time) = 0;
    // The segment ended; the time is that of its last level change.
    virtual void EndSound(uint64_t time) = 0;
    // Stop at once and drop what is queued.
    virtual void Flush() = 0;
    virtual double GetMaxChunk() = 0;
    virtual bool IsAvailable() = 0;
    virtual bool CanPlay16Bit() = 0;
    virtual ~IAIIAudio() = default;
    // The sink's own state, written inside its generator's.
    virtual void Serialize(AIIStream& stream) = 0;
    virtual void Deserialize(AIIStream& stream) = 0;
};

// A host sample source for the cassette input.
class IAIISoundSource {
public:
    virtual ~IAIISoundSource() = default;
    // The signed 8-bit sample at that index from the start; false past the end.
    virtual bool GetSample(uint64_t index, int8_t* sample) = 0;
    virtual void Serialize(AIIStream& stream) = 0;
    virtual void Deserialize(AIIStream& stream) = 0;
};
