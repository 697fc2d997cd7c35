#pragma once

#include <cstdint>

#include "app/sound/IAudioDevice.h"

// The output device of SDL 2 (PulseAudio, PipeWire, ALSA; its dummy and disk drivers in
// tests, chosen with SDL_AUDIODRIVER). SDL converts our format to the hardware's when they
// differ. What the sound libraries under SDL would print on standard error at each try
// (ALSA's parse errors on a host without a sound card) is kept out of it.
class SDLAudioDevice final : public IAudioDevice {
public:
    ~SDLAudioDevice() override;

    bool Open(int sampleRate, RenderFunction render, void* context, std::string& whyNot) override;
    void Close() override;
    bool IsLost() override;
    void ThreadEnds() override;

private:
    static void Callback(void* userdata, uint8_t* stream, int length);

    uint32_t mDevice = 0;
    RenderFunction mRender = nullptr;
    void* mContext = nullptr;
};
