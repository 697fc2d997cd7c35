#include "app/sound/SDLAudioDevice.h"

#include <SDL.h>

#include <filesystem>

#include "app/shell/QNBWorkspace.h"
#include "app/sound/SDLOutput.h"
#include "app/sound/SoundOutputCheck.h"

std::optional<std::string> SDLAudioDevice::FindCheck()
{
    // The mixer is made by whichever thread starts the first sound, where Qt's application
    // folder must not be asked for: the kernel names the running program.
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return QNBWorkspace::FindHelper("quenby-soundcheck", program.parent_path().string());
}

SDLAudioDevice::SDLAudioDevice(std::optional<std::string> check) : mCheck(std::move(check)) {}

SDLAudioDevice::~SDLAudioDevice() { Close(); }

bool SDLAudioDevice::Open(int sampleRate, RenderFunction render, void* context, std::stop_token stop,
                          std::string& whyNot)
{
    if (mDevice != 0)
        return true;
    if (mCheck && SoundOutputCheck::Run(*mCheck, {std::to_string(sampleRate)}, kCheckLimit, stop, whyNot) !=
                      SoundOutputCheck::Outcome::Opens)
        return false;
    mRender = render;
    mContext = context;
    mDevice = SDLOutput::Open(sampleRate, &SDLAudioDevice::Callback, this, whyNot);
    if (mDevice == 0)
        return false;
    SDL_PauseAudioDevice(mDevice, 0);
    return true;
}

bool SDLAudioDevice::IsLost() { return mDevice != 0 && SDL_GetAudioDeviceStatus(mDevice) == SDL_AUDIO_STOPPED; }

// SDL keeps its error text per thread and frees it only when asked.
void SDLAudioDevice::ThreadEnds() { SDL_TLSCleanup(); }

void SDLAudioDevice::Close()
{
    SDLOutput::Close(mDevice);
    mDevice = 0;
}

void SDLAudioDevice::Callback(void* userdata, uint8_t* stream, int length)
{
    auto* device = static_cast<SDLAudioDevice*>(userdata);
    device->mRender(device->mContext, reinterpret_cast<int16_t*>(stream), unsigned(length) / 4);
}
