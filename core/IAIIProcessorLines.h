#pragma once

// The processor's inputs that the page dispatcher drives when the bus lines change. The
// 6502 implements it; the dispatcher holds it as its processor entry (not owned).
class IAIIProcessorLines {
public:
    // IRQ input: 0 asserted, non-zero released. Returns whether the processor took an
    // asserted IRQ (false while interrupts are disabled: the bus then keeps it pending).
    // A release returns true.
    virtual bool SetIRQLevel(int level) = 0;
    // NMI input: taken on the change to 0, whatever the I flag.
    virtual void SetNMILevel(int level) = 0;
    // RESET input: 0 stops the processor thread (the caller holds the machine lock, which
    // the processor releases while it joins), 1 starts it again from the reset vector.
    virtual void SetResetLevel(int level) = 0;

protected:
    ~IAIIProcessorLines() = default;
};
