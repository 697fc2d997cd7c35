#pragma once

#include <cstdint>

// The application's print clipboard: while a machine prints to the clipboard, its printers
// hand it every character instead of printing it. The shell implements it (the text, its
// lock and its place on the system clipboard) and installs it before any machine is built.
class IPrintClipboard {
public:
    virtual ~IPrintClipboard() = default;
    // Any thread (the printer card's output thread).
    virtual void addToPrintClipboard(uint8_t character) = 0;
};

class PrintClipboards {
public:
    // The installed clipboard; until one is installed the characters go nowhere, and the
    // mode cannot be switched on without the shell's command.
    static IPrintClipboard& Current();
    static void Install(IPrintClipboard* clipboard);
};
