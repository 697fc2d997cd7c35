#pragma once

#include <cstdint>

// The host's sound output under the mixer: SDL's device in the application, a stand-in in
// tests. It plays interleaved stereo signed 16-bit frames in the host's byte order.
class IAudioDevice {
public:
    // Fills `frames` stereo frames; called on the device's own thread.
    using RenderFunction = void (*)(void* context, int16_t* output, unsigned frames);

    virtual ~IAudioDevice() = default;
    // Starts calling render at that rate; false when the device cannot be opened.
    virtual bool Open(int sampleRate, RenderFunction render, void* context) = 0;
    // Returns once render is no longer called.
    virtual void Close() = 0;
};
