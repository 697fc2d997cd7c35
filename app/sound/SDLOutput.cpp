#include "app/sound/SDLOutput.h"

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

uint32_t SDLOutput::Open(int sampleRate, Callback callback, void* userdata, std::string& whyNot)
{
    QuietenSoundLibraries();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        whyNot = std::string("SDL's sound output cannot start (") + SDL_GetError() + ")";
        return 0;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = sampleRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 2;
    wanted.samples = kDeviceFrames;
    wanted.callback = callback;
    wanted.userdata = userdata;
    SDL_AudioSpec obtained{};
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device == 0) {
        whyNot = std::string("the sound device cannot be opened (") + SDL_GetError() + ")";
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    return device;
}

void SDLOutput::Close(uint32_t device)
{
    if (device == 0)
        return;
    // Waits for a running callback and ends the device's thread.
    SDL_CloseAudioDevice(device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
