// Saved machine states come from document files: the page map, the bus and the memory
// parts must refuse any malformed state with a KXException and never read or write out
// of range. The first byte picks the reader. Mode 4 edits a valid page map instead of
// reading the input as one: each six bytes of input name an int32 field of the stored map
// (a 16-bit index) and its new value, so that one mutation reaches any owner in any of
// the map's tables (the expansion ROM owner, the pages, the soft switches); the
// dictionary beside the corpus holds the part types worth trying there.
#include <algorithm>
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
    const int which = data[0] % 5;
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
    const uint8_t* state = data + 1;
    size_t length = size - 1;
    std::vector<uint8_t> edited;
    if (which == 4) {
        AIIStream saved;
        dispatcher.Serialize(saved);
        edited = saved.GetContents();
        const size_t fields = edited.size() / 4;
        for (size_t at = 1; at + 6 <= size; at += 6) {
            const size_t field = size_t(data[at] << 8 | data[at + 1]) % fields;
            std::copy_n(data + at + 2, 4, edited.begin() + std::ptrdiff_t(field * 4));
        }
        state = edited.data();
        length = edited.size();
    }
    AIIStream stream(state, int(length));
    try {
        switch (which) {
        case 0: dispatcher.Deserialize(stream); break;
        case 1: bus.Deserialize(stream); break;
        case 2: ram.Deserialize(stream); break;
        case 3: iie.Deserialize(stream); break;
        case 4: dispatcher.Deserialize(stream); break;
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
