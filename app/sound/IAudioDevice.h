#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

// The host's sound output under the mixer: SDL's device in the application, a stand-in in
// tests. It plays interleaved stereo signed 16-bit frames in the host's byte order.
class IAudioDevice {
public:
    // Fills `frames` stereo frames; called on the device's own thread.
    using RenderFunction = void (*)(void* context, int16_t* output, unsigned frames);

    virtual ~IAudioDevice() = default;
    // Starts calling render at that rate; false, with why in words, when the device cannot
    // be opened. May take a while (a sound server that does not answer): the mixer calls it
    // on a thread of its own, never on the application's main thread. The mixer's end asks
    // `stop` to stop and then joins that thread: the open must return promptly, whatever
    // the host's sound does.
    virtual bool Open(int sampleRate, RenderFunction render, void* context, std::stop_token stop,
                      std::string& whyNot) = 0;
    // Returns once render is no longer called.
    virtual void Close() = 0;
    // An open device that the host took away (unplugged, its sound server gone).
    virtual bool IsLost() { return false; }
    // The thread that opened, watched and closed the device ends: what the sound library
    // kept for that thread goes.
    virtual void ThreadEnds() {}
};
