// Time to render one frame: a full frame (nothing comparable, every pixel written) and an
// unchanged frame (compared with the previous one, nothing to draw), for 40-column text,
// hires in both colour renderers and double hires.
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/AIIBuiltinGlyphs.h"
#include "core/AIICharacterSet.h"
#include "core/AIIVideoMemory.h"
#include "core/AIIVideoRendering.h"
#include "core/AIIVideoScreenSettings.h"

namespace {

using Flags = AIIVideoScanlineSettings;

struct Setup {
    AIIVideoScreenSettings settings;
    AIIVideoMemory memory{AIIVideoMemory::kModelIIe};
    AIICharacterSet primary{false};
    AIICharacterSet alternate{true};
    AIIVideoRendering rendering;
    AIIFrameInputs in;

    Setup(uint8_t flags, int hiresColorMode)
    {
        const std::vector<uint8_t> picture = BuiltinCharacterPicture();
        primary.Load(picture.data(), kBuiltinPictureWidth, kBuiltinPictureHeight, 0);
        alternate.Load(picture.data(), kBuiltinPictureWidth, kBuiltinPictureHeight, 0);
        std::mt19937 random(1977);
        for (int i = 0; i < AIIVideoMemory::kAreaSize; ++i)
            memory.Area()[i] = static_cast<uint8_t>(random());
        settings.SetAll(flags);
        in.settings = &settings;
        in.current = &memory;
        in.previous = &memory;
        in.primarySet = &primary;
        in.alternateSet = &alternate;
        in.hiresColorMode = hiresColorMode;
        rendering.Render(in);
    }
};

uint8_t FlagsFor(int kind)
{
    switch (kind) {
    case 0: return Flags::WithMode(Flags::kAnnunciator3, Flags::cModeAllText);
    case 1:
    case 2: return Flags::WithMode(Flags::kAnnunciator3, Flags::cModeAllHiResGraphics);
    default: return Flags::WithMode(Flags::k80ColumnDisplay, Flags::cModeAllHiResGraphics);
    }
}

const char* const kNames[] = {"text40", "hires television", "hires five-dot", "double hires"};

void BM_FullFrame(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    Setup s(FlagsFor(kind), kind == 2 ? 1 : 0);
    for (auto _ : state) {
        state.PauseTiming();
        s.rendering.ClearPixels();
        s.rendering.ClearDirtyRects();
        state.ResumeTiming();
        s.in.previousSettings = nullptr;
        s.rendering.Render(s.in);
    }
    state.SetLabel(kNames[kind]);
}

void BM_UnchangedFrame(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    Setup s(FlagsFor(kind), kind == 2 ? 1 : 0);
    AIIVideoScreenSettings previous = s.settings;
    s.in.previousSettings = &previous;
    for (auto _ : state)
        s.rendering.Render(s.in);
    state.SetLabel(kNames[kind]);
}

} // namespace

BENCHMARK(BM_FullFrame)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_UnchangedFrame)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond)->UseRealTime();
