#include <QAbstractItemView>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/QNBConfigEnvironment.h"
#include "app/config/QNBSaveFileChooser.h"
#include "app/inspector/QNBInspectorDisasmDataSource.h"
#include "app/inspector/QNBInspectorMemoryDataSource.h"
#include "platform/LocalizedStrings.h"
#include "tests/inspector/InspectedMachine.h"

using namespace quenby::test::inspector;

namespace {

using Disasm = QNBInspectorDisasmDataSource;
using Memory = QNBInspectorMemoryDataSource;

// The memory view the user chose: the II Plus's language card in slot 0 at $D000-$FFFF, so
// that the top of memory can be written.
MemoryBankConfiguration LanguageCardRAM()
{
    MemoryBankConfiguration banks;
    banks.mLanguageCardLocation = MemoryBankConfiguration::kLanguageCardSlot;
    banks.mLCSlotNo = 0;
    return banks;
}

// The panel's stand-in: proposes what it is shown, types the range given and picks the path.
class DumpChooser final : public QNBSaveFileChooser {
public:
    std::string start;
    std::string end;
    std::optional<std::string> path;
    std::string proposedStart;
    std::string proposedEnd;
    std::string title;

    std::optional<std::string> ChooseSaveFile(QWidget*, const std::string& panelTitle, const std::string&,
                                              const std::vector<std::string>&, QWidget* accessory) override
    {
        title = panelTitle;
        auto* startField = accessory->findChild<QLineEdit*>("DumpStartField");
        auto* endField = accessory->findChild<QLineEdit*>("DumpEndField");
        proposedStart = Text(startField->text());
        proposedEnd = Text(endField->text());
        startField->setText(QString::fromStdString(start));
        endField->setText(QString::fromStdString(end));
        return path;
    }
};

class InspectorPanesThreads : public InspectedMachine {
protected:
    void TearDown() override
    {
        QNBConfigEnvironment::Current().saveFileChooser = nullptr;
        InspectedMachine::TearDown();
    }

    QTableView* DisasmView() { return Outlets().disasmView; }
    QTableView* MemoryView() { return Outlets().memoryView; }
    QVariant DisasmCell(int row, int column, int role = Qt::DisplayRole)
    {
        return controller->disasmDataSource()->index(row, column).data(role);
    }
    std::string DisasmLine(int row) { return Text(DisasmCell(row, Disasm::kDisasmColumn).toString()); }
    std::string MemoryLine(int row)
    {
        return Text(controller->memoryDataSource()->index(row, Memory::kMemoryDataColumn).data().toString());
    }
    // The whole 64 KB as the panes see it.
    std::vector<uint8_t> AllMemory()
    {
        std::vector<uint8_t> bytes(0x10000);
        MemoryBankConfiguration banks;
        controller->getUserMemBankConfig(&banks);
        Inspector().ReadBankedMemory(bytes.data(), 0, 0x10000, banks);
        return bytes;
    }
    void WriteBanked(uint16_t address, std::vector<uint8_t> bytes)
    {
        MemoryBankConfiguration banks;
        controller->getUserMemBankConfig(&banks);
        Inspector().WriteBankedMemory(bytes.data(), address, unsigned(bytes.size()), banks);
    }
    void Type(QLineEdit* field, const char* text)
    {
        field->clear();
        QTest::keyClicks(field, text);
    }
    // Clicks the breakpoint check box of a row, as the user would.
    void ClickBreakpointBox(int row)
    {
        QTableView* view = DisasmView();
        QStyleOptionViewItem option;
        option.initFrom(view);
        option.rect = view->visualRect(controller->disasmDataSource()->index(row, Disasm::kBreakpointColumn));
        option.features = QStyleOptionViewItem::HasCheckIndicator;
        const QRect box = view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, box.center());
    }
};

} // namespace

TEST_F(InspectorPanesThreads, TheTopRowIsWhereTheDisassemblyStarts)
{
    StopAtCall();
    const int pc = Registers().pc;
    QTableView* view = DisasmView();
    EXPECT_EQ(view->rowAt(4), pc); // the break shows PC at the top
    ASSERT_EQ(DisasmLine(pc).substr(0, 8), Format("%04X: 20", pc)); // JSR
    EXPECT_TRUE(DisasmCell(pc, Disasm::kDisasmColumn, Qt::BackgroundRole).isValid());
    EXPECT_FALSE(DisasmCell(pc + 3, Disasm::kDisasmColumn, Qt::BackgroundRole).isValid());
    EXPECT_EQ(DisasmCell(pc, Disasm::kBreakpointColumn, Qt::CheckStateRole).toInt(), Qt::Unchecked);

    // One row down: the listing starts at the JSR's operand.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() + 1);
    uint8_t bytes[3];
    Inspector().ReadMemory(bytes, uint16_t(pc + 1), 3);
    const std::optional<std::string> expected =
        QNBInspector6502Disassembler::disassemble1Instruction(bytes, 3, unsigned(pc + 1), false, nullptr);
    ASSERT_TRUE(expected);
    EXPECT_EQ(DisasmLine(pc + 1), *expected);
    EXPECT_EQ(controller->disasmDataSource()->lastReportedStartAddress(), pc + 1);
    EXPECT_FALSE(DisasmCell(pc, Disasm::kDisasmColumn).isValid()); // above the top: nothing

    // A redraw disassembles once, whatever the number of cells it asks for.
    view->viewport()->grab();
    const int before = controller->disasmDataSource()->disassembler().blocksDisassembled();
    view->viewport()->grab();
    EXPECT_EQ(controller->disasmDataSource()->disassembler().blocksDisassembled(), before);

    // Running, the pane shows nothing.
    Resume();
    EXPECT_FALSE(DisasmCell(pc + 1, Disasm::kDisasmColumn).isValid());
    EXPECT_FALSE(controller->memoryDataSource()->index(0, Memory::kMemoryDataColumn).data().isValid());
}

TEST_F(InspectorPanesThreads, TheLastRowsShowOnlyWholeInstructions)
{
    Stop();
    const MemoryBankConfiguration banks = LanguageCardRAM();
    controller->setUserMemBankConfig(&banks);
    std::vector<uint8_t> top(0x100, 0xEA); // NOP
    top[0xFE] = 0x20;                      // JSR, with one operand byte left
    WriteBanked(0xFF00, top);
    controller->positionDisasmTo(0xFFFF);
    QTableView* view = DisasmView();
    ASSERT_EQ(view->rowAt(view->viewport()->height() - 1), 0xFFFF);
    EXPECT_GT(view->rowAt(4), 0xFF00);
    EXPECT_EQ(DisasmLine(0xFFFD), "FFFD: EA         NOP ");
    EXPECT_FALSE(DisasmCell(0xFFFE, Disasm::kDisasmColumn).isValid());
    EXPECT_FALSE(DisasmCell(0xFFFF, Disasm::kDisasmColumn).isValid());
    EXPECT_FALSE(DisasmCell(0xFFFE, Disasm::kBreakpointColumn, Qt::CheckStateRole).isValid());

    // The memory pane's last row, through the same banks.
    const std::vector<uint8_t> memory = AllMemory();
    std::string hex;
    for (int i = 0; i < 16; ++i)
        hex += (i == 8 ? "  " : "") + Format("%02X ", memory[size_t(0xFFF0 + i)]);
    const QModelIndex address = controller->memoryDataSource()->index(0xFFF, Memory::kMemoryAddressColumn);
    EXPECT_EQ(Text(address.data().toString()), "FFF0");
    const std::string line = MemoryLine(0xFFF);
    ASSERT_EQ(line.size(), 69u);
    EXPECT_EQ(line.substr(0, 47), hex.substr(0, 47));
    EXPECT_EQ(line.substr(52), "........ ...... ."); // $EA, and $20 is a blank
}

TEST_F(InspectorPanesThreads, TheMemoryPaneReadsHighASCIIOnRequest)
{
    Stop();
    Poke(0x0300, 0xC1);
    Poke(0x0301, 0x41);
    Poke(0x0302, 0x7F);
    EXPECT_EQ(MemoryLine(0x30).substr(52, 3), ".A.");
    controller->onAppleIIASCII();
    EXPECT_EQ(MemoryLine(0x30).substr(52, 3), "AA.");
}

TEST_F(InspectorPanesThreads, FindingBytes)
{
    Stop();
    Poke(0x0300, 0xA9);
    Poke(0x0301, 0x41);
    const std::vector<uint8_t> memory = AllMemory();
    const std::array<uint8_t, 2> pattern = {0xA9, 0x41};
    const auto first = std::search(memory.begin(), memory.end(), pattern.begin(), pattern.end());
    ASSERT_NE(first, memory.end());
    const auto second = std::search(first + 1, memory.end(), pattern.begin(), pattern.end());

    const QNBInspectorController::Outlets& o = Outlets();
    Type(o.memorySearchString, "A9 4");
    EXPECT_FALSE(o.memoryFindFirstButton->isEnabled()); // three digits
    Type(o.memorySearchString, "a9 4 1");
    ASSERT_TRUE(o.memoryFindFirstButton->isEnabled());
    EXPECT_FALSE(o.memoryFindNextButton->isEnabled());
    QTest::mouseClick(o.memoryFindFirstButton, Qt::LeftButton);
    const uint32_t found = uint32_t(first - memory.begin());
    EXPECT_EQ(controller->currentFindStart(), found);
    EXPECT_EQ(controller->currentFindEnd(), found + 2);
    EXPECT_EQ(MemoryView()->rowAt(0), int(found / 16));
    EXPECT_TRUE(o.memoryFindNextButton->isEnabled());

    // Return in the search field finds the next.
    QTest::keyClick(o.memorySearchString, Qt::Key_Return);
    EXPECT_EQ(controller->currentFindStart(), second == memory.end() ? found : uint32_t(second - memory.begin()));

    // A byte found at $FFFF has nothing after it.
    const MemoryBankConfiguration banks = LanguageCardRAM();
    controller->setUserMemBankConfig(&banks);
    std::array<int, 256> counts{};
    const std::vector<uint8_t> view = AllMemory();
    for (size_t i = 0; i < 0xFFFF; ++i)
        ++counts[view[i]];
    const auto unused = std::find(counts.begin(), counts.end(), 0);
    ASSERT_NE(unused, counts.end()) << "every byte value occurs below $FFFF";
    const uint8_t last = uint8_t(unused - counts.begin());
    WriteBanked(0xFFFF, {last});
    Type(o.memorySearchString, Format("%02X", last).c_str());
    controller->onFindFirst();
    ASSERT_EQ(controller->currentFindStart(), 0xFFFFu);
    controller->onFindNext();
    EXPECT_EQ(controller->currentFindStart(), 0xFFFFu);
    EXPECT_EQ(controller->currentFindEnd(), 0x10000u);
}

TEST_F(InspectorPanesThreads, TheAddressFieldsShowTheirRow)
{
    Stop();
    const QNBInspectorController::Outlets& o = Outlets();
    Type(o.disasmAddress, "12345");
    EXPECT_FALSE(o.disasmShowButton->isEnabled());
    QTest::keyClick(o.disasmAddress, Qt::Key_Return); // no address: nothing moves
    EXPECT_EQ(DisasmView()->rowAt(4), Registers().pc);
    Type(o.disasmAddress, "f80");
    EXPECT_TRUE(o.disasmShowButton->isEnabled());
    QTest::keyClick(o.disasmAddress, Qt::Key_Return);
    EXPECT_EQ(DisasmView()->rowAt(4), 0xF80);
    QTest::mouseClick(o.disasmShowCurrent, Qt::LeftButton);
    EXPECT_EQ(DisasmView()->rowAt(4), Registers().pc);

    Type(o.memoryAddress, "3A7");
    QTest::mouseClick(o.memoryShowButton, Qt::LeftButton);
    EXPECT_EQ(MemoryView()->rowAt(0), 0x3A);
}

TEST_F(InspectorPanesThreads, TheBreakpointBoxCyclesThroughItsThreeStates)
{
    StopAtCall();
    const int pc = Registers().pc;
    ASSERT_EQ(DisasmView()->rowAt(4), pc);
    const auto state = [&] { return DisasmCell(pc, Disasm::kBreakpointColumn, Qt::CheckStateRole).toInt(); };
    ASSERT_EQ(state(), Qt::Unchecked);
    ClickBreakpointBox(pc);
    EXPECT_EQ(state(), Qt::Checked);
    EXPECT_TRUE(Settings().HasBreakpointAt(pc));
    ClickBreakpointBox(pc);
    EXPECT_EQ(state(), Qt::PartiallyChecked);
    EXPECT_FALSE(Settings().HasBreakpointAt(pc));
    EXPECT_TRUE(Settings().FindDisabledBreakpoint(pc));
    ClickBreakpointBox(pc);
    EXPECT_EQ(state(), Qt::Checked);
    EXPECT_EQ(Settings().GetBreakpoints().size(), 1u);
}

TEST_F(InspectorPanesThreads, DumpingMemoryToAFile)
{
    Stop();
    DumpChooser chooser;
    QNBConfigEnvironment::Current().saveFileChooser = &chooser;
    const std::filesystem::path folder = quenby::test::TestTempDir();
    chooser.path = (folder / "dump.bin").string();
    chooser.start = "800";
    chooser.end = "8ff";
    controller->onDumpMemoryToFile();
    EXPECT_EQ(chooser.title, LocalizedText("DumpMemorySaveAsTitle"));
    EXPECT_EQ(chooser.proposedStart, "0");
    EXPECT_EQ(chooser.proposedEnd, "FFFF");
    const std::vector<uint8_t> written = quenby::test::ReadAll(*chooser.path);
    std::vector<uint8_t> expected(256);
    MemoryBankConfiguration banks;
    controller->getUserMemBankConfig(&banks);
    Inspector().ReadBankedMemory(expected.data(), 0x0800, 256, banks);
    EXPECT_EQ(written, expected);
    EXPECT_TRUE(alerts.Alerts().empty());

    // The end before the start: an alert, no file, and the range proposed again.
    chooser.path = (folder / "backwards.bin").string();
    chooser.start = "900";
    chooser.end = "8FF";
    controller->onDumpMemoryToFile();
    ASSERT_EQ(alerts.Alerts().size(), 1u);
    EXPECT_EQ(alerts.Alerts()[0].request.style, AlertStyle::Critical);
    EXPECT_EQ(alerts.Alerts()[0].request.title, std::string());
    EXPECT_EQ(alerts.Alerts()[0].request.text, LocalizedText("DumpMemoryAddressError"));
    EXPECT_FALSE(std::filesystem::exists(*chooser.path));
    chooser.path.reset();
    controller->onDumpMemoryToFile();
    EXPECT_EQ(chooser.proposedStart, "900");
    EXPECT_EQ(chooser.proposedEnd, "8FF");

    // A file that cannot be written is reported, and nothing else is touched.
    chooser.path = (folder / "missing" / "dump.bin").string();
    chooser.start = "0";
    chooser.end = "FF";
    controller->onDumpMemoryToFile();
    ASSERT_EQ(alerts.Alerts().size(), 2u);
    EXPECT_EQ(alerts.Alerts()[1].request.style, AlertStyle::Critical);
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
}

// ---- without a machine -------------------------------------------------------------------------

TEST(QNBInspectorMemoryDataSource, LineLayout)
{
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i)
        bytes[i] = uint8_t(0x3F + i * 9); // '?' 'H' 'Q' 'Z' 'c' 'l' 'u' '~' $87 ...
    EXPECT_EQ(Memory::MemoryLine(bytes, false),
              "3F 48 51 5A 63 6C 75 7E   87 90 99 A2 AB B4 BD C6   ?HQZclu~ ........");
    EXPECT_EQ(Memory::MemoryLine(bytes, true),
              "3F 48 51 5A 63 6C 75 7E   87 90 99 A2 AB B4 BD C6   ?HQZclu~ ...\"+4=F");

    struct Case {
        unsigned start, length;
        int hexStart, hexLength, asciiStart, asciiLength;
    };
    const Case cases[] = {
        {0, 1, 0, 2, 52, 1},    {7, 1, 21, 2, 59, 1},   {8, 1, 26, 2, 61, 1},
        {15, 1, 47, 2, 68, 1},  {6, 4, 18, 13, 58, 5},  {0, 16, 0, 49, 52, 17},
    };
    for (const Case& c : cases) {
        int hexStart = -1, hexLength = -1, asciiStart = -1, asciiLength = -1;
        Memory::characterRangeOfByteRange(c.start, c.length, &hexStart, &hexLength, &asciiStart, &asciiLength);
        EXPECT_EQ(hexStart, c.hexStart) << c.start << "+" << c.length;
        EXPECT_EQ(hexLength, c.hexLength) << c.start << "+" << c.length;
        EXPECT_EQ(asciiStart, c.asciiStart) << c.start << "+" << c.length;
        EXPECT_EQ(asciiLength, c.asciiLength) << c.start << "+" << c.length;
    }
}

TEST(QNBInspectorController, FoundBytesInARow)
{
    struct Case {
        const char* name;
        unsigned row;
        uint32_t start, end;
        bool found;
        unsigned first, count;
    };
    const Case cases[] = {
        {"inside the row", 0x300, 0x303, 0x305, true, 3, 2},
        {"running into the next row", 0x300, 0x30E, 0x312, true, 14, 2},
        {"coming from the row before", 0x310, 0x30E, 0x312, true, 0, 2},
        {"covering the whole row", 0x310, 0x30E, 0x322, true, 0, 16},
        {"ending where the row starts", 0x310, 0x30E, 0x310, false, 0, 0},
        {"after the row", 0x300, 0x310, 0x312, false, 0, 0},
        {"the last byte", 0xFFF0, 0xFFFF, 0x10000, true, 15, 1},
        {"nothing found", 0x0000, 0, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        unsigned first = 99, count = 99;
        ASSERT_EQ(QNBInspectorController::FoundBytesInRow(c.row, c.start, c.end, &first, &count), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(first, c.first) << c.name;
            EXPECT_EQ(count, c.count) << c.name;
        }
    }
}
