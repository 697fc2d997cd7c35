#include "app/inspector/QNBInspectorBreakpointController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cards/AIICardType.h"
#include "platform/LocalizedStrings.h"
#include "tests/inspector/InspectedMachine.h"

using namespace quenby::test::inspector;

namespace {

using Sheet = QNBInspectorBreakpointController;
using Source = QNBInspectorBreakpointDataSource;

// The sheet the inspector opens, driven as the user drives it.
class BreakpointSheetThreads : public InspectedMachine {
protected:
    // Opens the sheet from the action menu's command.
    Sheet* Open()
    {
        controller->onEditBreakpoints();
        sheet = controller->window()->findChild<Sheet*>();
        EXPECT_TRUE(sheet);
        EXPECT_TRUE(sheet && sheet->isVisible());
        return sheet;
    }
    QTableView* Table(Source::Table table)
    {
        const Sheet::Outlets& o = sheet->outlets();
        const std::array<QTableView*, 4> tables = {o.regularBreakpoints, o.watchChangeAddress, o.watchChangeItem,
                                                   o.ioAddresses};
        return tables[size_t(table)];
    }
    // New in a table, then the new row's editor gets the text and Return (or Escape).
    void AddRow(Source::Table table, const std::string& text, bool confirm = true)
    {
        QPushButton* newButton = table == Source::kRegularBreakpoints   ? sheet->outlets().regularBreakpointsNewButton
                                 : table == Source::kWatchChangeAddress ? sheet->outlets().watchChangeAddressNewButton
                                                                        : sheet->outlets().watchChangeItemNewButton;
        QTest::mouseClick(newButton, Qt::LeftButton);
        QWidget* editor = Editor(table);
        ASSERT_TRUE(editor);
        EXPECT_FALSE(sheet->outlets().okButton->isEnabled()); // OK waits for the edit
        if (auto* choices = qobject_cast<QComboBox*>(editor))
            choices->setCurrentIndex(choices->findText(QString::fromStdString(text)));
        else
            QTest::keyClicks(editor, QString::fromStdString(text));
        QTest::keyClick(editor, confirm ? Qt::Key_Return : Qt::Key_Escape);
        QApplication::processEvents();
    }
    // The open cell editor (closed ones linger hidden until deleted).
    QWidget* Editor(Source::Table table)
    {
        for (QWidget* editor : Table(table)->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (editor->isVisible() && (qobject_cast<QComboBox*>(editor) || qobject_cast<QLineEdit*>(editor)))
                return editor;
        }
        return nullptr;
    }
    std::string Cell(Source::Table table, int row, int column)
    {
        return Text(sheet->dataSource(table)->index(row, column).data().toString());
    }
    // OK or Cancel; the sheet goes away.
    void Close(bool ok)
    {
        QTest::mouseClick(ok ? sheet->outlets().okButton : sheet->outlets().cancelButton, Qt::LeftButton);
        EXPECT_TRUE(TestApplication::ProcessEventsUntil([&] { return sheet.isNull(); }));
    }

    QPointer<Sheet> sheet;
};

} // namespace

TEST_F(BreakpointSheetThreads, OKWritesTheRowsBackAndDropsTheUnfinishedOnes)
{
    Settings().SetBreakpoint(0x0900, true, "second");
    Settings().SetBreakpoint(0x0300, false, "first");
    Open();
    // Sorted by address, as the settings had them.
    ASSERT_EQ(sheet->dataSource(Source::kRegularBreakpoints)->rowCount(), 2);
    EXPECT_EQ(Cell(Source::kRegularBreakpoints, 0, Source::kAppleIIAddressColumn), "0300");
    EXPECT_EQ(Cell(Source::kRegularBreakpoints, 0, Source::kCommentColumn), "first");
    EXPECT_EQ(Cell(Source::kRegularBreakpoints, 1, Source::kAppleIIAddressColumn), "0900");

    AddRow(Source::kRegularBreakpoints, "fa62");
    EXPECT_TRUE(sheet->outlets().okButton->isEnabled());
    AddRow(Source::kRegularBreakpoints, "", false); // left empty
    AddRow(Source::kRegularBreakpoints, "300");     // the same address again, enabled
    EXPECT_EQ(sheet->dataSource(Source::kRegularBreakpoints)->rowCount(), 5);
    // Deleting the selected row.
    Table(Source::kRegularBreakpoints)->selectRow(1);
    ASSERT_TRUE(sheet->outlets().regularBreakpointsDeleteButton->isEnabled());
    QTest::mouseClick(sheet->outlets().regularBreakpointsDeleteButton, Qt::LeftButton);
    EXPECT_FALSE(sheet->outlets().regularBreakpointsDeleteButton->isEnabled());
    // Soft switch $C0E9 (the Disk II's motor, or nothing) breaks on a write.
    sheet->dataSource(Source::kIOAddresses)->setData(
        sheet->dataSource(Source::kIOAddresses)->index(0xE9, Source::kIOAddressPutColumn), Qt::Checked,
        Qt::CheckStateRole);
    sheet->outlets().breakOnBRK->setChecked(true);
    Close(true);

    const std::vector<QNBInspectorSettings::RegularBreakpoint> breakpoints = Settings().GetBreakpoints();
    ASSERT_EQ(breakpoints.size(), 2u);
    EXPECT_EQ(breakpoints[0].address, 0x0300);
    EXPECT_TRUE(breakpoints[0].enabled); // the later row changed the earlier one
    EXPECT_EQ(breakpoints[1].address, 0xFA62);
    EXPECT_FALSE(Settings().HasBreakpointAt(0x0900));
    EXPECT_TRUE(Settings().GetIOBreak(0xE9).put);
    EXPECT_FALSE(Settings().GetIOBreak(0xE9).fetch);
    EXPECT_TRUE(Settings().GetBreakOnBRK());
}

TEST_F(BreakpointSheetThreads, AnAddressThatIsNoneIsRefusedAndEditedAgain)
{
    Open();
    AddRow(Source::kWatchChangeAddress, "12345");
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return !alerts.Alerts().empty(); }));
    EXPECT_EQ(alerts.Alerts()[0].request.style, AlertStyle::Critical);
    EXPECT_EQ(alerts.Alerts()[0].request.text, LocalizedText("ValueMustBeHexAddrErr"));
    // The edit goes on with the text as typed.
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return Editor(Source::kWatchChangeAddress) != nullptr; }));
    auto* field = qobject_cast<QLineEdit*>(Editor(Source::kWatchChangeAddress));
    ASSERT_TRUE(field);
    EXPECT_EQ(Text(field->text()), "12345");
    EXPECT_FALSE(sheet->outlets().okButton->isEnabled());
    field->setText(QStringLiteral("1234"));
    QTest::keyClick(field, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(sheet->outlets().okButton->isEnabled());
    EXPECT_EQ(Cell(Source::kWatchChangeAddress, 0, Source::kAppleIIAddressColumn), "1234");
}

TEST_F(BreakpointSheetThreads, WatchpointsTakeTheirReferenceAtOKAndRepeatedItemsAreKeptOnce)
{
    Poke(0x0300, 0x11); // the machine runs on
    Open();
    AddRow(Source::kWatchChangeAddress, "300");
    const std::vector<std::string> items = Sheet::ProcessorItemNames();
    AddRow(Source::kWatchChangeItem, items[QNBInspectorSettings::kItemX]);
    AddRow(Source::kWatchChangeItem, items[QNBInspectorSettings::kItemA]);
    AddRow(Source::kWatchChangeItem, items[QNBInspectorSettings::kItemX]);
    Poke(0x0300, 0x22);
    Close(true);

    const auto memory = Settings().GetMemoryWatchpoints();
    ASSERT_EQ(memory.size(), 1u);
    EXPECT_EQ(memory[0].referenceValue, 0x22);
    const auto processor = Settings().GetProcessorWatchpoints();
    ASSERT_EQ(processor.size(), 2u);
    EXPECT_EQ(processor[0].item, QNBInspectorSettings::kItemX);
    EXPECT_EQ(processor[1].item, QNBInspectorSettings::kItemA);

    // Opened again: the rows in the settings' order, named as the list names them.
    Open();
    EXPECT_EQ(Cell(Source::kWatchChangeItem, 0, Source::kWatchableItemColumn), items[QNBInspectorSettings::kItemX]);
    EXPECT_EQ(Cell(Source::kWatchChangeItem, 1, Source::kWatchableItemColumn), items[QNBInspectorSettings::kItemA]);
    Close(false);
}

TEST_F(BreakpointSheetThreads, CancelLeavesEverythingAsItWas)
{
    Settings().SetBreakpoint(0x0300, true, "kept");
    Settings().AddMemoryWatchpointAtCurrentValue(0x0400, true, "");
    Settings().SetBreakOnBRK(true);
    Settings().SetIOBreak(0x30, true, false);
    Open();
    Table(Source::kRegularBreakpoints)->selectRow(0);
    QTest::mouseClick(sheet->outlets().regularBreakpointsDeleteButton, Qt::LeftButton);
    AddRow(Source::kWatchChangeAddress, "500");
    sheet->outlets().breakOnBRK->setChecked(false);
    sheet->outlets().breakOnInvalid->setChecked(true);
    Close(false);

    ASSERT_EQ(Settings().GetBreakpoints().size(), 1u);
    EXPECT_EQ(Settings().GetBreakpoints()[0].comment, "kept");
    ASSERT_EQ(Settings().GetMemoryWatchpoints().size(), 1u);
    EXPECT_EQ(Settings().GetMemoryWatchpoints()[0].address, 0x0400);
    EXPECT_TRUE(Settings().GetBreakOnBRK());
    EXPECT_FALSE(Settings().GetBreakOnInvalid());
    EXPECT_TRUE(Settings().GetIOBreak(0x30).fetch);
}

TEST_F(BreakpointSheetThreads, WithoutAnInspectorTheConfigurationDescribesTheSlotsAndAttachingGivesTheReference)
{
    Stop();
    Poke(0x0300, 0x5A);
    Resume();
    controller->close(); // detaches
    ASSERT_FALSE(controller->mInspector());

    Open();
    // The II Plus's configuration: a language card in slot 0, nothing in slot 6.
    EXPECT_EQ(Cell(Source::kIOAddresses, 0xE0, Source::kIOAddressDescriptionColumn),
              Format(LocalizedFormat("InspectorNoCardInserted"), 6));
    EXPECT_EQ(Cell(Source::kIOAddresses, 0xEF, Source::kIOAddressDescriptionColumn),
              Format(LocalizedFormat("InspectorNoCardInserted"), 6));
    EXPECT_EQ(Cell(Source::kIOAddresses, 0x80, Source::kIOAddressDescriptionColumn),
              Format(LocalizedFormat("InspectorFullCardIODesc"), 0, LocalizedText("IODescription0300")));
    AddRow(Source::kWatchChangeAddress, "300");
    Close(true);
    ASSERT_EQ(Settings().GetMemoryWatchpoints().size(), 1u);

    controller->showInspector();
    ASSERT_TRUE(controller->mInspector());
    EXPECT_EQ(Settings().GetMemoryWatchpoints()[0].referenceValue, 0x5A);
}

// ---- the soft switches' descriptions -------------------------------------------------------------

TEST(QNBInspectorBreakpointController, SoftSwitchDescriptions)
{
    std::array<int, 8> cards{};
    cards[3] = AIICardLanguage;
    cards[5] = 99; // a type without descriptions
    cards[6] = AIICardDiskII;
    const auto slotText = [](int slot, const std::string& text) {
        return Format(LocalizedFormat("InspectorFullCardIODesc"), slot, text);
    };
    struct Case {
        int computerType;
        int index;
        std::string expected;
    };
    const Case cases[] = {
        {1, 0x00, LocalizedText("IODescription0000")},
        {1, 0x7F, LocalizedText("IODescription007F")},
        // Slot 0 of the II Plus is a slot like the others; the IIe's is its language card.
        {1, 0x80, Format(LocalizedFormat("InspectorNoCardInserted"), 0)},
        {2, 0x80, LocalizedText("IODescription0080")},
        {2, 0x8F, LocalizedText("IODescription008F")},
        {2, 0x90, Format(LocalizedFormat("InspectorNoCardInserted"), 1)},
        {1, 0xB3, slotText(3, LocalizedText("IODescription0303"))},
        {1, 0xD0, slotText(5, Format(LocalizedFormat("InspectorCardTypeNN"), 99))},
        {2, 0xE9, slotText(6, LocalizedText("IODescription0109"))},
        {2, 0xFF, Format(LocalizedFormat("InspectorNoCardInserted"), 7)},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> descriptions = Sheet::IOAddressDescriptions(c.computerType, cards);
        ASSERT_EQ(descriptions.size(), 256u);
        EXPECT_EQ(descriptions[size_t(c.index)], c.expected) << c.computerType << " $C0" << Format("%02X", c.index);
    }
}
