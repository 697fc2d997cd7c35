#pragma once

#include <memory>

#include "core/AII6502Processor.h"
#include "core/AIIRomMemory.h"
#include "tests/core/FlatTestBus.h"
#include "tests/core/TestProcessorHost.h"

// A 64 KB program image on the machine's own memory path: 48 KB of RAM for $0000-$BFFF
// and the image's top 16 KB as the ROM, behind a real page dispatcher and bus, run by the
// machine's 6502 without its thread.
struct MachinePathRig {
    MachinePathRig(const FlatTestBus& image, int32_t kind)
        : pages(1, &host), bus(&host, &pages), ram(&host, 48), rom(&host, image.ram.data() + 0xC000, 0x4000),
          clock(&host), cpu(kind, &host, clock, pages, bus, ram, 1)
    {
        ram.WriteBlock(0x0000, 0xC000, image.ram.data(), -1);
        pages.AttachObserver(&ram);
        pages.AttachObserver(&rom);
        pages.SetProcessor(&cpu);
    }

    TestProcessorHost host;
    AIIPageDispatcher pages;
    AIIBus bus;
    AIIRamMemory ram;
    AIIRomMemory rom;
    AIIProcessorClock clock;
    AII6502Processor cpu;
};
