// quenby-soundcheck SAMPLE-RATE: opens SDL's default sound output as the application's mixer
// opens it, closes it again and writes one line on its standard output: "opens", or why not
// in words. The mixer runs it before each open of its own and kills it when it does not
// answer in time (app/sound/SoundOutputCheck); it is no program for people.
#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/sound/SDLOutput.h"
#include "app/sound/SoundOutputCheck.h"

namespace {

void Silence(void*, uint8_t* stream, int length) { std::memset(stream, 0, size_t(length)); }

} // namespace

int main(int argc, char** argv)
{
    int sampleRate = 0;
    if (argc != 2 || std::sscanf(argv[1], "%d", &sampleRate) != 1 || sampleRate <= 0) {
        std::fprintf(stderr, "usage: quenby-soundcheck SAMPLE-RATE\n");
        return 2;
    }
    std::string whyNot;
    const uint32_t device = SDLOutput::Open(sampleRate, &Silence, nullptr, whyNot);
    SDLOutput::Close(device);
    std::printf("%s\n", device != 0 ? SoundOutputCheck::kOpens : whyNot.c_str());
    std::fflush(stdout);
    SDL_Quit();
    return device != 0 ? 0 : 1;
}
