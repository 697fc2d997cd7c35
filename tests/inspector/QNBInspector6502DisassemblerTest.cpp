#include "app/inspector/model/QNBInspector6502Disassembler.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Fixtures.h"
#include "tests/support/TestFiles.h"

namespace {

using Disassembler = QNBInspector6502Disassembler;
using Bytes = std::vector<uint8_t>;

struct LineCase {
    const char* name;
    Bytes bytes;
    unsigned address;
    bool for65C02;
    const char* line; // null: no line
    unsigned used;
};

} // namespace

TEST(QNBInspector6502Disassembler, OneLine)
{
    const LineCase cases[] = {
        {"LDA immediate: six blanks between the bytes and the mnemonic", {0xA9, 0x41}, 0x0800, false,
         "0800: A9 41      LDA #$41", 2},
        {"an implied instruction keeps the blank before its empty operand", {0xEA}, 0x0300, false,
         "0300: EA         NOP ", 1},
        {"BNE to itself", {0xD0, 0xFE}, 0x0300, false, "0300: D0 FE      BNE $0300", 2},
        {"BPL forward past $FFFF", {0x10, 0x7F}, 0xFFF0, false, "FFF0: 10 7F      BPL $0071", 2},
        {"BRA is ??? on the NMOS 6502, with its operand", {0x80, 0x05}, 0x1000, false, "1000: 80 05      ??? $1007", 2},
        {"BRA on the 65C02", {0x80, 0x05}, 0x1000, true, "1000: 80 05      BRA $1007", 2},
        {"$03 on the NMOS 6502", {0x03, 0x12, 0x34}, 0x2000, false, "2000: 03         ??? ", 1},
        {"$03 on the 65C02", {0x03, 0x12, 0x34}, 0x2000, true, "2000: 03         ??? ", 1},
        {"$5C on the NMOS 6502", {0x5C, 0x34, 0x12}, 0x2000, false, "2000: 5C         ??? ", 1},
        {"$5C on the 65C02: three bytes, absolute", {0x5C, 0x34, 0x12}, 0x2000, true, "2000: 5C 34 12   ??? $1234", 3},
        {"$02 on the 65C02: two bytes", {0x02, 0x12}, 0x2000, true, "2000: 02 12      ??? $12", 2},
        {"a 65C02-only instruction keeps its length on the NMOS 6502", {0x9C, 0x34, 0x12}, 0x2000, false,
         "2000: 9C 34 12   ??? $1234", 3},
        {"BRK takes its signature byte", {0x00, 0xEA}, 0x0800, false, "0800: 00 EA      BRK $EA", 2},
        {"accumulator", {0x0A}, 0x0800, false, "0800: 0A         ASL A", 1},
        {"JMP (absolute,X)", {0x7C, 0x00, 0xC8}, 0x0800, true, "0800: 7C 00 C8   JMP ($C800,X)", 3},
        {"a JSR cut off at the end yields no line", {0x20, 0x00}, 0x0800, false, nullptr, 0},
        {"nothing at all", {}, 0x0800, false, nullptr, 0},
    };
    for (const LineCase& c : cases) {
        unsigned used = 99;
        const std::optional<std::string> line = Disassembler::disassemble1Instruction(
            c.bytes.data(), unsigned(c.bytes.size()), c.address, c.for65C02, &used);
        if (!c.line) {
            EXPECT_FALSE(line) << c.name;
            EXPECT_EQ(used, 99u) << c.name << ": nothing reported";
            continue;
        }
        ASSERT_TRUE(line) << c.name;
        EXPECT_EQ(*line, c.line) << c.name;
        EXPECT_EQ(used, c.used) << c.name;
    }
}

TEST(QNBInspector6502Disassembler, BlockStopsAtACutInstructionAndKeepsItsLastResult)
{
    Disassembler disassembler;
    // LDX #$00, STA $0400,X at $FFFB: the addresses wrap, and the JSR at the end is cut off.
    const Bytes bytes = {0xA2, 0x00, 0x9D, 0x00, 0x04, 0x20, 0x00};
    const std::vector<std::string> expected = {"FFFB: A2 00      LDX #$00", "FFFD: 9D 00 04   STA $0400,X"};
    const std::vector<std::string>& first = disassembler.disassemble(bytes, 0xFFFB, false);
    EXPECT_EQ(first, expected);
    EXPECT_EQ(disassembler.blocksDisassembled(), 1);
    const std::vector<std::string>& again = disassembler.disassemble(bytes, 0xFFFB, false);
    EXPECT_EQ(&again, &first);
    EXPECT_EQ(disassembler.blocksDisassembled(), 1);

    // Another address, processor or byte misses the cache.
    disassembler.disassemble(bytes, 0xFFFC, false);
    EXPECT_EQ(disassembler.blocksDisassembled(), 2);
    disassembler.disassemble(bytes, 0xFFFC, true);
    EXPECT_EQ(disassembler.blocksDisassembled(), 3);
    Bytes changed = bytes;
    changed[1] = 0x01;
    EXPECT_EQ(disassembler.disassemble(changed, 0xFFFC, true)[0], "FFFC: A2 01      LDX #$01");
    EXPECT_EQ(disassembler.blocksDisassembled(), 4);
    changed.pop_back();
    disassembler.disassemble(changed, 0xFFFC, true);
    EXPECT_EQ(disassembler.blocksDisassembled(), 5);
}

TEST(QNBInspector6502Disassembler, InvalidOpcodeSets)
{
    const std::vector<uint8_t> nmos = Disassembler::getInvalidInstructionsFor6502();
    const std::vector<uint8_t> cmos = Disassembler::getInvalidInstructionsFor65C02();
    EXPECT_EQ(nmos.size(), 105u);
    EXPECT_EQ(cmos.size(), 76u);
    EXPECT_TRUE(std::is_sorted(nmos.begin(), nmos.end()));
    EXPECT_TRUE(std::is_sorted(cmos.begin(), cmos.end()));
    // Every opcode the 65C02 leaves undefined, the NMOS 6502 leaves undefined too.
    EXPECT_TRUE(std::includes(nmos.begin(), nmos.end(), cmos.begin(), cmos.end()));
    for (uint8_t opcode : {0x80, 0x12, 0xCB, 0xDB, 0x9C})
        EXPECT_TRUE(std::binary_search(nmos.begin(), nmos.end(), opcode)) << int(opcode);
    for (uint8_t opcode : {0x02, 0x03, 0x5C, 0xFF})
        EXPECT_TRUE(std::binary_search(cmos.begin(), cmos.end(), opcode)) << int(opcode);
    for (int opcode = 0; opcode < 256; ++opcode) {
        EXPECT_EQ(Disassembler::InvalidOpcodes(false)[opcode],
                  std::binary_search(nmos.begin(), nmos.end(), uint8_t(opcode)));
        EXPECT_EQ(Disassembler::InvalidOpcodes(true)[opcode],
                  std::binary_search(cmos.begin(), cmos.end(), uint8_t(opcode)));
    }
}

TEST(QNBInspector6502Disassembler, AddressOfALine)
{
    const struct {
        const char* line;
        int address;
    } cases[] = {
        {"0800: A9 41      LDA #$41", 0x0800}, {"ffff", 0xFFFF}, {"C0", -1}, {"G000: EA", -1}, {"", -1}, {" 800: EA", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Disassembler::getAppleIIAddressFromLine(c.line), c.address) << c.line;
}

// ---- the check against cc65's disassembler ---------------------------------------------------

namespace {

struct Da65Line {
    unsigned address;
    std::string mnemonic;
    std::string operand;
    unsigned length;
};

std::string Upper(std::string text)
{
    for (char& c : text)
        c = char(std::toupper(uint8_t(c)));
    return text;
}

// da65's listing of an image at $1000, each line's length taken from the next line's address.
// Its labels ("L1234") become the addresses they stand for; the comment column gives each
// line's address.
std::vector<Da65Line> RunDa65(const std::string& image, const char* cpu, size_t imageSize)
{
    const std::string command =
        std::string(QUENBY_DA65) + " --cpu " + cpu + " --start-addr 0x1000 --comments 4 '" + image + "'";
    std::string listing;
    EXPECT_EQ(quenby::test::RunCommand(command, &listing), 0) << command;
    std::vector<Da65Line> lines;
    std::istringstream in(listing);
    for (std::string text; std::getline(in, text);) {
        // "L1044:  bit     $17,x                           ; 1044 34 17   4."
        const size_t comment = text.find(';');
        if (comment == std::string::npos || comment == 0 || text.size() < comment + 7)
            continue;
        const std::string address = text.substr(comment + 2, 4);
        if (!std::all_of(address.begin(), address.end(), [](char c) { return std::isxdigit(uint8_t(c)); }))
            continue;
        std::istringstream fields(text.substr(0, comment));
        Da65Line line;
        fields >> line.mnemonic;
        if (line.mnemonic.size() == 6 && line.mnemonic[0] == 'L' && line.mnemonic.back() == ':')
            fields >> line.mnemonic;
        fields >> line.operand;
        line.address = unsigned(std::stoul(address, nullptr, 16));
        line.mnemonic = Upper(line.mnemonic);
        line.operand = Upper(line.operand);
        for (size_t at = line.operand.find('L'); at != std::string::npos; at = line.operand.find('L', at + 1))
            if (at + 5 <= line.operand.size() &&
                std::all_of(line.operand.begin() + long(at) + 1, line.operand.begin() + long(at) + 5,
                            [](char c) { return std::isxdigit(uint8_t(c)); }))
                line.operand[at] = '$';
        lines.push_back(line);
    }
    for (size_t i = 0; i < lines.size(); ++i)
        lines[i].length = (i + 1 < lines.size() ? lines[i + 1].address : unsigned(0x1000 + imageSize)) - lines[i].address;
    return lines;
}

// Our line cut into mnemonic and operand.
void Split(const std::string& line, std::string& mnemonic, std::string& operand)
{
    // "1000: A9 12      LDA #$12": the mnemonic starts at column 17.
    const std::string rest = line.substr(17);
    const size_t blank = rest.find(' ');
    mnemonic = rest.substr(0, blank);
    operand = blank == std::string::npos ? "" : rest.substr(blank + 1);
}

void CompareWithDa65(const char* imagePath, const char* cpu, bool for65C02, size_t expectedInstructions)
{
    const std::string image = imagePath;
    if (image.empty() || std::string(QUENBY_DA65).empty()) {
        if (quenby::test::MissingFixturesFail())
            FAIL() << "cc65 (ca65, ld65, da65) is not installed";
        GTEST_SKIP() << "cc65 (ca65, ld65, da65) is not installed";
    }
    const Bytes bytes = quenby::test::ReadAll(image);
    const std::vector<Da65Line> lines = RunDa65(image, cpu, bytes.size());
    ASSERT_EQ(lines.size(), expectedInstructions);
    for (const Da65Line& expected : lines) {
        const size_t offset = expected.address - 0x1000;
        unsigned used = 0;
        const std::optional<std::string> line = Disassembler::disassemble1Instruction(
            bytes.data() + offset, unsigned(bytes.size() - offset), expected.address, for65C02, &used);
        ASSERT_TRUE(line) << std::hex << expected.address;
        std::string mnemonic;
        std::string operand;
        Split(*line, mnemonic, operand);
        SCOPED_TRACE(*line);
        EXPECT_EQ(mnemonic, expected.mnemonic);
        if (expected.mnemonic == "BRK") {
            // da65 reads BRK alone; ours takes the signature byte after it as its operand.
            char signature[8];
            std::snprintf(signature, sizeof signature, "$%02X", bytes[offset + 1]);
            EXPECT_EQ(operand, signature);
            EXPECT_EQ(used, 2u);
        } else {
            EXPECT_EQ(operand, expected.operand);
            EXPECT_EQ(used, expected.length);
        }
    }
}

} // namespace

TEST(QNBInspector6502DisassemblerConformance, NMOSInstructionsReadAsDa65ReadsThem)
{
    // The 151 instructions, then the signature byte that da65 reads as a NOP.
    CompareWithDa65(QUENBY_OPCODES_6502, "6502", false, 152);
}

TEST(QNBInspector6502DisassemblerConformance, NMOSInstructionsReadTheSameOnThe65C02)
{
    CompareWithDa65(QUENBY_OPCODES_6502, "65C02", true, 152);
}

TEST(QNBInspector6502DisassemblerConformance, The65C02AdditionsReadAsDa65ReadsThem)
{
    CompareWithDa65(QUENBY_OPCODES_65C02, "65C02", true, 29);
}

TEST(QNBInspector6502DisassemblerConformance, EveryOtherOpcodeIsUndefined)
{
    // What the opcode lists hold is defined; every other opcode shows "???", with the length
    // the 65C02 data sheet gives its no-operations there (the NMOS 6502 always one byte).
    const std::string nmosImage = QUENBY_OPCODES_6502;
    const std::string cmosImage = QUENBY_OPCODES_65C02;
    if (nmosImage.empty() || cmosImage.empty()) {
        if (quenby::test::MissingFixturesFail())
            FAIL() << "ca65 is not installed";
        GTEST_SKIP() << "ca65 is not installed";
    }
    const auto definedOpcodes = [](const std::string& path, const char* cpu) {
        std::vector<bool> defined(256);
        if (std::string(QUENBY_DA65).empty())
            return defined;
        const Bytes bytes = quenby::test::ReadAll(path);
        for (const Da65Line& line : RunDa65(path, cpu, bytes.size()))
            if (line.mnemonic != ".BYTE")
                defined[bytes[line.address - 0x1000]] = true;
        return defined;
    };
    std::vector<bool> nmos = definedOpcodes(nmosImage, "6502");
    std::vector<bool> cmos = definedOpcodes(cmosImage, "65C02");
    if (std::count(nmos.begin(), nmos.end(), true) == 0)
        GTEST_SKIP() << "da65 is not installed";
    for (int opcode = 0; opcode < 256; ++opcode)
        cmos[opcode] = cmos[opcode] || nmos[opcode];
    EXPECT_EQ(std::count(nmos.begin(), nmos.end(), true), 151);
    EXPECT_EQ(std::count(cmos.begin(), cmos.end(), true), 180);

    const std::map<int, unsigned> cmosLengths = {{0x02, 2}, {0x22, 2}, {0x42, 2}, {0x62, 2}, {0x82, 2}, {0xC2, 2},
                                                 {0xE2, 2}, {0x44, 2}, {0x54, 2}, {0xD4, 2}, {0xF4, 2}, {0x5C, 3},
                                                 {0xDC, 3}, {0xFC, 3}};
    for (int opcode = 0; opcode < 256; ++opcode) {
        const uint8_t bytes[3] = {uint8_t(opcode), 0x34, 0x12};
        std::string mnemonic;
        std::string operand;
        unsigned used = 0;
        if (!nmos[opcode]) {
            Split(*Disassembler::disassemble1Instruction(bytes, 3, 0x1000, false, &used), mnemonic, operand);
            EXPECT_EQ(mnemonic, "???") << opcode;
            if (!cmos[opcode]) {
                EXPECT_EQ(operand, "") << opcode;
                EXPECT_EQ(used, 1u) << opcode;
            }
        }
        if (!cmos[opcode]) {
            Split(*Disassembler::disassemble1Instruction(bytes, 3, 0x1000, true, &used), mnemonic, operand);
            EXPECT_EQ(mnemonic, "???") << opcode;
            const auto length = cmosLengths.find(opcode);
            EXPECT_EQ(used, length == cmosLengths.end() ? 1u : length->second) << opcode;
        }
    }
}
