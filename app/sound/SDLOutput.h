#pragma once

#include <cstdint>
#include <string>

// SDL's default sound output in the mixer's format (interleaved stereo, signed 16-bit in the
// host's byte order), opened for the application's device (SDLAudioDevice) and for the
// check that tries it in a process of its own first (quenby-soundcheck). What the sound
// libraries under SDL would print on standard error at each try (ALSA's parse errors on a
// host without a sound card) is kept out of it.
class SDLOutput {
public:
    // SDL's audio callback: fills `length` bytes; called on SDL's own thread.
    using Callback = void (*)(void* userdata, uint8_t* stream, int length);

    // SDL's device, paused, with SDL's audio started for it; 0, with why in words, when it
    // cannot be opened.
    static uint32_t Open(int sampleRate, Callback callback, void* userdata, std::string& whyNot);
    // Returns once the callback is no longer called.
    static void Close(uint32_t device);
};
