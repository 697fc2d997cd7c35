#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Turns Apple II memory into text lines, one instruction a line, as the NMOS 6502 or the
// 65C02 reads it: "0800: A9 41      LDA #$41". One table of 256 opcodes serves both
// processors; an opcode neither defines shows as "???". Block disassembly keeps its last
// result, since the disassembly pane asks again for the same bytes on every redraw.
class QNBInspector6502Disassembler {
public:
    // Addressing modes; the operand text and the instruction length follow from them.
    enum Mode : uint8_t {
        kImplied,
        kImmediate,
        kZeroPage,
        kZeroPageX,
        kZeroPageY,
        kRelative,
        kAbsolute,
        kAbsoluteX,
        kAbsoluteY,
        kIndirect,
        kZeroPageIndirect,
        kZeroPageXIndirect,
        kZeroPageIndirectY,
        kAbsoluteXIndirect,
        kAccumulator,
    };

    struct Opcode {
        const char* mnemonic; // null: defined by neither processor
        bool only65C02;
        Mode mode;
    };

    static const std::array<Opcode, 256>& OpcodeTable();

    // Bytes the opcode takes on that processor. On the NMOS 6502 an undefined opcode takes
    // one byte; a 65C02-only opcode keeps its mode's length.
    static unsigned InstructionLength(uint8_t opcode, bool for65C02);

    // One line for the instruction at bytes, or none when it needs more than codeLen bytes.
    // usedBytes (may be null) receives the instruction's length.
    static std::optional<std::string> disassemble1Instruction(const uint8_t* bytes, unsigned codeLen,
                                                              unsigned address, bool for65C02,
                                                              unsigned* usedBytes);

    // The lines of a run of bytes from address on (16-bit address arithmetic); an
    // instruction cut off by the end of the bytes gives no line. The same bytes, address
    // and processor as last time return the last result without disassembling again.
    const std::vector<std::string>& disassemble(std::span<const uint8_t> bytes, unsigned address, bool for65C02);

    // How often disassemble really disassembled (the cache missed).
    int blocksDisassembled() const { return mBlocksDisassembled; }

    // The address a line starts with, or -1 when its first four characters are no address.
    static int getAppleIIAddressFromLine(std::string_view line);

    // The opcodes that processor does not define, in ascending order.
    static std::vector<uint8_t> getInvalidInstructionsFor6502();
    static std::vector<uint8_t> getInvalidInstructionsFor65C02();
    // The same as a lookup table indexed by opcode, for the check before every instruction.
    static const std::array<bool, 256>& InvalidOpcodes(bool for65C02);

private:
    std::optional<std::vector<uint8_t>> mLastInput;
    uint32_t mLastAppleIIAddress = 0;
    bool mLast65C02 = false;
    std::optional<std::vector<std::string>> mCachedOutput;
    int mBlocksDisassembled = 0;
};
