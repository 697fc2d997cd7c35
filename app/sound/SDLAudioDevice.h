#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/sound/IAudioDevice.h"

// The output device of SDL 2 (PulseAudio, PipeWire, ALSA; its dummy and disk drivers in
// tests, chosen with SDL_AUDIODRIVER). SDL converts our format to the hardware's when they
// differ. Each open is tried first by the check program in a process of its own
// (SoundOutputCheck), which the mixer's end stops at once: a sound server that takes the
// connection and never answers costs a try kCheckLimit on the mixer's device thread and
// holds no end. Only once the check opened the device is it opened here; a server that
// stops answering in the milliseconds between the two would still hold this open as long as
// SDL waits, and one that stops answering while the device plays holds Close, which joins
// SDL's device thread. A program without the check among its helpers (a test program) opens
// the device directly.
class SDLAudioDevice final : public IAudioDevice {
public:
    // A server that answers does within milliseconds; a start of the check on a busy host
    // takes well under a second.
    static constexpr std::chrono::seconds kCheckLimit{5};

    // quenby-soundcheck among the running program's helpers (QNBWorkspace::FindHelper), or
    // none.
    static std::optional<std::string> FindCheck();

    explicit SDLAudioDevice(std::optional<std::string> check = FindCheck());
    ~SDLAudioDevice() override;

    bool Open(int sampleRate, RenderFunction render, void* context, std::stop_token stop,
              std::string& whyNot) override;
    void Close() override;
    bool IsLost() override;
    void ThreadEnds() override;

private:
    static void Callback(void* userdata, uint8_t* stream, int length);

    const std::optional<std::string> mCheck;
    uint32_t mDevice = 0;
    RenderFunction mRender = nullptr;
    void* mContext = nullptr;
};
