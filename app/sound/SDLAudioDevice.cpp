#include "app/sound/SDLAudioDevice.h"

#include <SDL.h>
#include <syslog.h>

namespace {

// About 23 ms at 44.1 kHz: short against the sinks' tenth-of-a-second buffers.
constexpr Uint16 kDeviceFrames = 1024;

} // namespace

SDLAudioDevice::~SDLAudioDevice() { Close(); }

bool SDLAudioDevice::Open(int sampleRate, RenderFunction render, void* context)
{
    if (mDevice != 0)
        return true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        ReportFailure("SDL audio cannot start");
        return false;
    }
    mRender = render;
    mContext = context;
    SDL_AudioSpec wanted{};
    wanted.freq = sampleRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 2;
    wanted.samples = kDeviceFrames;
    wanted.callback = &SDLAudioDevice::Callback;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    mDevice = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (mDevice == 0) {
        ReportFailure("the audio device cannot be opened");
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    SDL_PauseAudioDevice(mDevice, 0);
    return true;
}

void SDLAudioDevice::ReportFailure(const char* what)
{
    // Every new sink tries again; the log hears of it once.
    if (mReported)
        return;
    mReported = true;
    syslog(LOG_WARNING, "No sound: %s: %s", what, SDL_GetError());
}

void SDLAudioDevice::Close()
{
    if (mDevice == 0)
        return;
    // Waits for a running callback and ends the device's thread.
    SDL_CloseAudioDevice(mDevice);
    mDevice = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SDLAudioDevice::Callback(void* userdata, uint8_t* stream, int length)
{
    auto* device = static_cast<SDLAudioDevice*>(userdata);
    device->mRender(device->mContext, reinterpret_cast<int16_t*>(stream), unsigned(length) / 4);
}
