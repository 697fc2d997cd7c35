#include "app/printers/IPrintClipboard.h"

#include <atomic>

namespace {

class NoPrintClipboard : public IPrintClipboard {
public:
    void addToPrintClipboard(uint8_t) override {}
};

std::atomic<IPrintClipboard*> gInstalled{nullptr};

} // namespace

IPrintClipboard& PrintClipboards::Current()
{
    if (IPrintClipboard* installed = gInstalled.load())
        return *installed;
    static NoPrintClipboard clipboard;
    return clipboard;
}

void PrintClipboards::Install(IPrintClipboard* clipboard) { gInstalled.store(clipboard); }
