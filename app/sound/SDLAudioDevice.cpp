#include "app/sound/SDLAudioDevice.h"

#include <SDL.h>
#include <dlfcn.h>

#include <mutex>

namespace {

// About 23 ms at 44.1 kHz: short against the sinks' tenth-of-a-second buffers.
constexpr Uint16 kDeviceFrames = 1024;

// ALSA's library prints every error of its configuration to standard error unless the
// program hands it a handler (snd_lib_error_set_handler, alsa-lib's error.h); on a host
// without a sound card each try of SDL's ALSA driver printed ten lines. SDL loads the
// library at run time, so it is reached the same way: a process that has no ALSA has
// nothing to quieten. The failure itself reaches the user through SDL's error text.
void IgnoreALSAError(const char*, int, const char*, int, const char*, ...) {}

void QuietenSoundLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Kept loaded: the handler lives in the library's state.
        void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
        if (!alsa)
            return;
        using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
        using SetHandler = int (*)(Handler);
        if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler")))
            set(&IgnoreALSAError);
    });
}

} // namespace

SDLAudioDevice::~SDLAudioDevice() { Close(); }

bool SDLAudioDevice::Open(int sampleRate, RenderFunction render, void* context, std::string& whyNot)
{
    if (mDevice != 0)
        return true;
    QuietenSoundLibraries();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        whyNot = std::string("SDL's sound output cannot start (") + SDL_GetError() + ")";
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
        whyNot = std::string("the sound device cannot be opened (") + SDL_GetError() + ")";
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    SDL_PauseAudioDevice(mDevice, 0);
    return true;
}

bool SDLAudioDevice::IsLost() { return mDevice != 0 && SDL_GetAudioDeviceStatus(mDevice) == SDL_AUDIO_STOPPED; }

// SDL keeps its error text per thread and frees it only when asked.
void SDLAudioDevice::ThreadEnds() { SDL_TLSCleanup(); }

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
