#pragma once

#include <cstdint>

#include "app/sound/IAudioDevice.h"

// The output device of SDL 2 (PulseAudio, PipeWire, ALSA; its dummy and disk drivers in
// tests, chosen with SDL_AUDIODRIVER). SDL converts our format to the hardware's when they
// differ.
class SDLAudioDevice final : public IAudioDevice {
public:
    ~SDLAudioDevice() override;

    bool Open(int sampleRate, RenderFunction render, void* context) override;
    void Close() override;

private:
    static void Callback(void* userdata, uint8_t* stream, int length);
    void ReportFailure(const char* what);

    uint32_t mDevice = 0;
    RenderFunction mRender = nullptr;
    void* mContext = nullptr;
    bool mReported = false;
};
