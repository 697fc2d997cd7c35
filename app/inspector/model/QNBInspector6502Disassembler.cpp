#include "app/inspector/model/QNBInspector6502Disassembler.h"

#include <algorithm>
#include <cstdio>

#include "app/inspector/model/QNBInspectorHexText.h"

namespace {

using D = QNBInspector6502Disassembler;

constexpr D::Opcode O(const char* mnemonic, D::Mode mode) { return {mnemonic, false, mode}; }
// Added by the 65C02 (Rockwell/WDC data sheets); "???" on the NMOS 6502.
constexpr D::Opcode C(const char* mnemonic, D::Mode mode) { return {mnemonic, true, mode}; }
// Defined by neither processor. The mode gives the length the 65C02 treats it with: its
// undefined opcodes are no-operations of one, two or three bytes (65C02 data sheet); the
// NMOS 6502 shows every one as a single byte. No Rockwell bit instructions in columns 7
// and F: the Apple IIe's 65C02 has none.
constexpr D::Opcode U(D::Mode mode) { return {nullptr, false, mode}; }

constexpr D::Mode Imp = D::kImplied, Imm = D::kImmediate, Zp = D::kZeroPage, ZpX = D::kZeroPageX,
                  ZpY = D::kZeroPageY, Rel = D::kRelative, Abs = D::kAbsolute, AbsX = D::kAbsoluteX,
                  AbsY = D::kAbsoluteY, Ind = D::kIndirect, ZpI = D::kZeroPageIndirect,
                  ZpXI = D::kZeroPageXIndirect, ZpIY = D::kZeroPageIndirectY, AbsXI = D::kAbsoluteXIndirect,
                  Acc = D::kAccumulator;

// One row per high nibble of the opcode. BRK takes the signature byte after it.
constexpr std::array<D::Opcode, 256> kOpcodes = {{
    // 0
    O("BRK", Zp), O("ORA", ZpXI), U(Zp), U(Imp), C("TSB", Zp), O("ORA", Zp), O("ASL", Zp), U(Imp),
    O("PHP", Imp), O("ORA", Imm), O("ASL", Acc), U(Imp), C("TSB", Abs), O("ORA", Abs), O("ASL", Abs), U(Imp),
    // 1
    O("BPL", Rel), O("ORA", ZpIY), C("ORA", ZpI), U(Imp), C("TRB", Zp), O("ORA", ZpX), O("ASL", ZpX), U(Imp),
    O("CLC", Imp), O("ORA", AbsY), C("INC", Acc), U(Imp), C("TRB", Abs), O("ORA", AbsX), O("ASL", AbsX), U(Imp),
    // 2
    O("JSR", Abs), O("AND", ZpXI), U(Zp), U(Imp), O("BIT", Zp), O("AND", Zp), O("ROL", Zp), U(Imp),
    O("PLP", Imp), O("AND", Imm), O("ROL", Acc), U(Imp), O("BIT", Abs), O("AND", Abs), O("ROL", Abs), U(Imp),
    // 3
    O("BMI", Rel), O("AND", ZpIY), C("AND", ZpI), U(Imp), C("BIT", ZpX), O("AND", ZpX), O("ROL", ZpX), U(Imp),
    O("SEC", Imp), O("AND", AbsY), C("DEC", Acc), U(Imp), C("BIT", AbsX), O("AND", AbsX), O("ROL", AbsX), U(Imp),
    // 4
    O("RTI", Imp), O("EOR", ZpXI), U(Zp), U(Imp), U(Zp), O("EOR", Zp), O("LSR", Zp), U(Imp),
    O("PHA", Imp), O("EOR", Imm), O("LSR", Acc), U(Imp), O("JMP", Abs), O("EOR", Abs), O("LSR", Abs), U(Imp),
    // 5
    O("BVC", Rel), O("EOR", ZpIY), C("EOR", ZpI), U(Imp), U(Zp), O("EOR", ZpX), O("LSR", ZpX), U(Imp),
    O("CLI", Imp), O("EOR", AbsY), C("PHY", Imp), U(Imp), U(Abs), O("EOR", AbsX), O("LSR", AbsX), U(Imp),
    // 6
    O("RTS", Imp), O("ADC", ZpXI), U(Zp), U(Imp), C("STZ", Zp), O("ADC", Zp), O("ROR", Zp), U(Imp),
    O("PLA", Imp), O("ADC", Imm), O("ROR", Acc), U(Imp), O("JMP", Ind), O("ADC", Abs), O("ROR", Abs), U(Imp),
    // 7
    O("BVS", Rel), O("ADC", ZpIY), C("ADC", ZpI), U(Imp), C("STZ", ZpX), O("ADC", ZpX), O("ROR", ZpX), U(Imp),
    O("SEI", Imp), O("ADC", AbsY), C("PLY", Imp), U(Imp), C("JMP", AbsXI), O("ADC", AbsX), O("ROR", AbsX), U(Imp),
    // 8
    C("BRA", Rel), O("STA", ZpXI), U(Zp), U(Imp), O("STY", Zp), O("STA", Zp), O("STX", Zp), U(Imp),
    O("DEY", Imp), C("BIT", Imm), O("TXA", Imp), U(Imp), O("STY", Abs), O("STA", Abs), O("STX", Abs), U(Imp),
    // 9
    O("BCC", Rel), O("STA", ZpIY), C("STA", ZpI), U(Imp), O("STY", ZpX), O("STA", ZpX), O("STX", ZpY), U(Imp),
    O("TYA", Imp), O("STA", AbsY), O("TXS", Imp), U(Imp), C("STZ", Abs), O("STA", AbsX), C("STZ", AbsX), U(Imp),
    // A
    O("LDY", Imm), O("LDA", ZpXI), O("LDX", Imm), U(Imp), O("LDY", Zp), O("LDA", Zp), O("LDX", Zp), U(Imp),
    O("TAY", Imp), O("LDA", Imm), O("TAX", Imp), U(Imp), O("LDY", Abs), O("LDA", Abs), O("LDX", Abs), U(Imp),
    // B
    O("BCS", Rel), O("LDA", ZpIY), C("LDA", ZpI), U(Imp), O("LDY", ZpX), O("LDA", ZpX), O("LDX", ZpY), U(Imp),
    O("CLV", Imp), O("LDA", AbsY), O("TSX", Imp), U(Imp), O("LDY", AbsX), O("LDA", AbsX), O("LDX", AbsY), U(Imp),
    // C
    O("CPY", Imm), O("CMP", ZpXI), U(Zp), U(Imp), O("CPY", Zp), O("CMP", Zp), O("DEC", Zp), U(Imp),
    O("INY", Imp), O("CMP", Imm), O("DEX", Imp), C("WAI", Imp), O("CPY", Abs), O("CMP", Abs), O("DEC", Abs), U(Imp),
    // D
    O("BNE", Rel), O("CMP", ZpIY), C("CMP", ZpI), U(Imp), U(Zp), O("CMP", ZpX), O("DEC", ZpX), U(Imp),
    O("CLD", Imp), O("CMP", AbsY), C("PHX", Imp), C("STP", Imp), U(Abs), O("CMP", AbsX), O("DEC", AbsX), U(Imp),
    // E
    O("CPX", Imm), O("SBC", ZpXI), U(Zp), U(Imp), O("CPX", Zp), O("SBC", Zp), O("INC", Zp), U(Imp),
    O("INX", Imp), O("SBC", Imm), O("NOP", Imp), U(Imp), O("CPX", Abs), O("SBC", Abs), O("INC", Abs), U(Imp),
    // F
    O("BEQ", Rel), O("SBC", ZpIY), C("SBC", ZpI), U(Imp), U(Zp), O("SBC", ZpX), O("INC", ZpX), U(Imp),
    O("SED", Imp), O("SBC", AbsY), C("PLX", Imp), U(Imp), U(Abs), O("SBC", AbsX), O("INC", AbsX), U(Imp),
}};

struct ModeText {
    unsigned length;
    const char* operand; // printf format of the operand; null when it has none
};

constexpr std::array<ModeText, 15> kModes = {{
    {1, nullptr},       // implied
    {2, "#$%02X"},      // immediate
    {2, "$%02X"},       // zero page
    {2, "$%02X,X"},     // zero page,X
    {2, "$%02X,Y"},     // zero page,Y
    {2, "$%04X"},       // relative: the branch target
    {3, "$%04X"},       // absolute
    {3, "$%04X,X"},     // absolute,X
    {3, "$%04X,Y"},     // absolute,Y
    {3, "($%04X)"},     // (absolute)
    {2, "($%02X)"},     // (zero page)
    {2, "($%02X,X)"},   // (zero page,X)
    {2, "($%02X),Y"},   // (zero page),Y
    {3, "($%04X,X)"},   // (absolute,X)
    {1, "A"},           // accumulator
}};

constexpr std::array<bool, 256> InvalidSet(bool for65C02)
{
    std::array<bool, 256> invalid{};
    for (size_t opcode = 0; opcode < 256; ++opcode)
        invalid[opcode] = !kOpcodes[opcode].mnemonic || (!for65C02 && kOpcodes[opcode].only65C02);
    return invalid;
}

constexpr std::array<bool, 256> kInvalidFor6502 = InvalidSet(false);
constexpr std::array<bool, 256> kInvalidFor65C02 = InvalidSet(true);

std::vector<uint8_t> Members(const std::array<bool, 256>& set)
{
    std::vector<uint8_t> opcodes;
    for (size_t opcode = 0; opcode < 256; ++opcode)
        if (set[opcode])
            opcodes.push_back(uint8_t(opcode));
    return opcodes;
}

} // namespace

const std::array<D::Opcode, 256>& QNBInspector6502Disassembler::OpcodeTable()
{
    return kOpcodes;
}

unsigned QNBInspector6502Disassembler::InstructionLength(uint8_t opcode, bool for65C02)
{
    const Opcode& entry = kOpcodes[opcode];
    if (!for65C02 && !entry.mnemonic)
        return 1;
    return kModes[entry.mode].length;
}

std::optional<std::string> QNBInspector6502Disassembler::disassemble1Instruction(const uint8_t* bytes,
                                                                                 unsigned codeLen, unsigned address,
                                                                                 bool for65C02, unsigned* usedBytes)
{
    if (codeLen == 0)
        return std::nullopt;
    const Opcode& entry = kOpcodes[bytes[0]];
    const unsigned length = InstructionLength(bytes[0], for65C02);
    if (length > codeLen)
        return std::nullopt;

    const bool shown = entry.mnemonic && (for65C02 || !entry.only65C02);
    const char* mnemonic = shown ? entry.mnemonic : "???";

    char operand[16] = "";
    const char* format = kModes[entry.mode].operand;
    if (format && (for65C02 || entry.mnemonic)) {
        unsigned value = 0;
        if (entry.mode == kRelative)
            value = (address + 2 + unsigned(int8_t(bytes[1]))) & 0xFFFF;
        else if (length == 2)
            value = bytes[1];
        else if (length == 3)
            value = unsigned(bytes[1]) | unsigned(bytes[2]) << 8;
        std::snprintf(operand, sizeof operand, format, value);
    }

    char byteTexts[3][3];
    for (unsigned i = 0; i < 3; ++i) {
        if (i < length)
            std::snprintf(byteTexts[i], sizeof byteTexts[i], "%02X", bytes[i]);
        else
            std::snprintf(byteTexts[i], sizeof byteTexts[i], "  ");
    }
    char line[64];
    std::snprintf(line, sizeof line, "%04X: %s %s %s   %s %s", address, byteTexts[0], byteTexts[1], byteTexts[2],
                  mnemonic, operand);
    if (usedBytes)
        *usedBytes = length;
    return std::string(line);
}

const std::vector<std::string>& QNBInspector6502Disassembler::disassemble(std::span<const uint8_t> bytes,
                                                                          unsigned address, bool for65C02)
{
    if (mCachedOutput && mLastInput && address == mLastAppleIIAddress && for65C02 == mLast65C02 &&
        std::equal(bytes.begin(), bytes.end(), mLastInput->begin(), mLastInput->end()))
        return *mCachedOutput;

    mLastInput.emplace(bytes.begin(), bytes.end());
    mLastAppleIIAddress = address;
    mLast65C02 = for65C02;
    mCachedOutput.reset();
    ++mBlocksDisassembled;

    std::vector<std::string> lines;
    size_t offset = 0;
    unsigned at = address;
    while (offset < bytes.size()) {
        unsigned used = 0;
        std::optional<std::string> line =
            disassemble1Instruction(bytes.data() + offset, unsigned(bytes.size() - offset), at, for65C02, &used);
        if (!line)
            break;
        lines.push_back(std::move(*line));
        offset += used;
        at = (at + used) & 0xFFFF;
    }
    mCachedOutput = std::move(lines);
    return *mCachedOutput;
}

int QNBInspector6502Disassembler::getAppleIIAddressFromLine(std::string_view line)
{
    if (line.size() < 4 || !QNBInspectorHexText::isValidAppleIIAddress(line.substr(0, 4)))
        return -1;
    return QNBInspectorHexText::intFromHexString(line.substr(0, 4));
}

std::vector<uint8_t> QNBInspector6502Disassembler::getInvalidInstructionsFor6502()
{
    return Members(kInvalidFor6502);
}

std::vector<uint8_t> QNBInspector6502Disassembler::getInvalidInstructionsFor65C02()
{
    return Members(kInvalidFor65C02);
}

const std::array<bool, 256>& QNBInspector6502Disassembler::InvalidOpcodes(bool for65C02)
{
    return for65C02 ? kInvalidFor65C02 : kInvalidFor6502;
}
