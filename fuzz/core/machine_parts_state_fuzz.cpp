// Saved machine states come from document files: the page map, the bus and the memory
// parts must refuse any malformed state with a KXException and never read or write out
// of range. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/AIIBus.h"
#include "core/AIIPageDispatcher.h"
#include "core/AIIRamMemory.h"
#include "core/AIIRomMemory.h"
#include "core/AIIStream.h"
#include "core/AIIeRamMemory.h"
#include "core/IAIIMachine.h"
#include "core/KXException.h"

namespace {

class Machine final : public IAIIMachine {
public:
    explicit Machine(int model) : mModel(model) {}
    int GetComputerType() override { return mModel; }
    bool IsFrozen() override { return false; }
    void Lock() override {}
    void Unlock() override {}

private:
    int mModel;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int which = data[0] % 4;
    const int model = which == 3 ? 2 : 1;
    Machine computer(model);
    AIIPageDispatcher dispatcher(model, &computer);
    AIIBus bus(&computer, &dispatcher);
    std::vector<uint8_t> image(12288, 0x60);
    AIIRomMemory rom(&computer, image.data(), image.size());
    AIIRamMemory ram(&computer, 4);
    AIIeRamMemory iie(&computer, &dispatcher, 1);
    dispatcher.AttachObserver(model == 2 ? static_cast<AIIAddressbusObserver*>(&iie) : &ram);
    dispatcher.AttachObserver(&rom);
    AIIStream stream(data + 1, int(size - 1));
    try {
        switch (which) {
        case 0: dispatcher.Deserialize(stream); break;
        case 1: bus.Deserialize(stream); break;
        case 2: ram.Deserialize(stream); break;
        case 3: iie.Deserialize(stream); break;
        }
    } catch (const KXException&) {
        return 0;
    }
    // Whatever was accepted must be usable: touch every page through the map.
    for (int address = 0; address < 0x10000; address += 0x80) {
        uint8_t value = 0;
        dispatcher.Read(uint16_t(address), value);
        if (address < 0xC000 || address >= 0xD000)
            dispatcher.Write(uint16_t(address), value);
    }
    return 0;
}
