#include "app/inspector/QNBMemoryEditorController.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/LocalizedStrings.h"
#include "tests/inspector/InspectedMachine.h"

using namespace quenby::test::inspector;

namespace {

class MemoryEditorThreads : public InspectedMachine {
protected:
    QNBMemoryEditorController& Editor() { return *controller->memoryEditorController(); }
    const QNBMemoryEditorController::Outlets& Fields() { return Editor().outlets(); }
    void Type(QLineEdit* field, const char* text)
    {
        field->clear();
        QTest::keyClicks(field, text);
    }
    std::vector<uint8_t> ReadBanked(uint16_t address, unsigned count)
    {
        std::vector<uint8_t> bytes(count);
        MemoryBankConfiguration banks;
        controller->getUserMemBankConfig(&banks);
        bytes.resize(Inspector().ReadBankedMemory(bytes.data(), address, count, banks));
        return bytes;
    }
};

} // namespace

TEST_F(MemoryEditorThreads, FieldsWaitForABreakAndKeepTheirText)
{
    controller->onModifyMemory();
    EXPECT_TRUE(Editor().window()->isVisible());
    EXPECT_EQ(Text(Editor().window()->windowTitle()), LocalizedText("MemoryEditorWindowTitle") + " - Untitled");
    EXPECT_FALSE(Fields().address->isEnabled());
    EXPECT_FALSE(Fields().applyButton->isEnabled());

    Stop();
    EXPECT_TRUE(Fields().address->isEnabled());
    EXPECT_FALSE(Fields().applyButton->isEnabled()); // both fields empty
    Type(Fields().address, "300");
    EXPECT_FALSE(Fields().applyButton->isEnabled());
    Type(Fields().bytes, "a9 01");
    EXPECT_TRUE(Fields().applyButton->isEnabled());
    EXPECT_EQ(Text(Fields().bytes->text()), "A9 01");

    Resume();
    EXPECT_FALSE(Fields().address->isEnabled());
    EXPECT_FALSE(Fields().bytes->isEnabled());
    EXPECT_FALSE(Fields().applyButton->isEnabled());
    EXPECT_EQ(Text(Fields().address->text()), "300");

    Stop();
    ASSERT_TRUE(Fields().applyButton->isEnabled());
    QTest::mouseClick(Fields().applyButton, Qt::LeftButton);
    EXPECT_EQ(ReadBanked(0x0300, 2), (std::vector<uint8_t>{0xA9, 0x01}));

    document().name = "Lode Runner";
    controller->documentNameChanged();
    EXPECT_EQ(Text(Editor().window()->windowTitle()), LocalizedText("MemoryEditorWindowTitle") + " - Lode Runner");
}

TEST_F(MemoryEditorThreads, BytesGoWhereTheBankSelectionSays)
{
    Stop();
    // The language card's RAM at the top of memory, which the II Plus's ROM hides.
    MemoryBankConfiguration banks;
    controller->getUserMemBankConfig(&banks);
    banks.mLanguageCardLocation = MemoryBankConfiguration::kLanguageCardSlot;
    banks.mLCSlotNo = 0;
    controller->setUserMemBankConfig(&banks);
    const std::vector<uint8_t> bottom = ReadBanked(0x0000, 2);
    struct Case {
        const char* address;
        const char* bytes;
        uint16_t at;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"0310", "1 2 3", 0x0310, {0x01, 0x02, 0x03}},
        {"320", "1FF 0", 0x0320, {0xFF, 0x00}},      // a longer group writes its low byte
        {"FFFE", "11 22 33 44", 0xFFFE, {0x11, 0x22}}, // cut at the end of memory
        {"D000", "5A", 0xD000, {0x5A}},
    };
    for (const Case& c : cases) {
        Fields().address->setText(QString::fromLatin1(c.address));
        Fields().bytes->setText(QString::fromLatin1(c.bytes));
        Editor().onApplyButton();
        EXPECT_EQ(ReadBanked(c.at, unsigned(c.expected.size())), c.expected) << c.address;
    }
    EXPECT_EQ(ReadBanked(0x0000, 2), bottom); // nothing wrapped round
    // The processor's own view still reads the ROM there.
    MemoryBankConfiguration current;
    Inspector().GetCurrentBankSelection(&current);
    uint8_t rom = 0;
    Inspector().ReadBankedMemory(&rom, 0xD000, 1, current);
    uint8_t romAgain = 0;
    Inspector().ReadMemory(&romAgain, 0xD000, 1);
    EXPECT_EQ(rom, romAgain);
}

TEST_F(MemoryEditorThreads, RefusedKeystrokesBeep)
{
    Stop();
    controller->onModifyMemory();
    QSignalSpy refused(&Editor(), &QNBMemoryEditorController::didFailToValidatePartialString);
    Type(Fields().address, "3g0");
    EXPECT_EQ(Text(Fields().address->text()), "30");
    EXPECT_EQ(refused.count(), 1);
    Type(Fields().address, "12345");
    EXPECT_EQ(Text(Fields().address->text()), "1234"); // four digits at most
    EXPECT_EQ(refused.count(), 2);
    Type(Fields().bytes, "a9 ,01");
    EXPECT_EQ(Text(Fields().bytes->text()), "A9 01");
    EXPECT_EQ(refused.count(), 3);
}

// Pages with nothing behind them ($C0xx, an empty slot's ROM, $C800 without an owner) take
// no bytes: if they did, they would be storage that every machine shares.
TEST_F(MemoryEditorThreads, WritesToEmptyPagesReachNoOtherMachine)
{
    TestMachine other(EmptyConfiguration(1), {.fullSpeed = true});
    QNBInspectorController& otherInspector = *other.controller;
    otherInspector.onBreak();
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return otherInspector.isInBreak(); }, 10000));
    const auto readOther = [&] {
        std::vector<uint8_t> bytes(0x1000);
        MemoryBankConfiguration banks;
        otherInspector.mInspector()->GetCurrentBankSelection(&banks);
        otherInspector.mInspector()->ReadBankedMemory(bytes.data(), 0xC000, 0x1000, banks);
        return bytes;
    };
    const std::vector<uint8_t> before = readOther();
    ASSERT_EQ(std::vector<uint8_t>(before.begin(), before.begin() + 0x100), std::vector<uint8_t>(0x100, 0));

    Stop();
    std::string bytes;
    for (int i = 0; i < 0x1000; ++i)
        bytes += "55 ";
    Fields().address->setText(QStringLiteral("C000"));
    Fields().bytes->setText(QString::fromStdString(bytes));
    Editor().onApplyButton();
    EXPECT_EQ(readOther(), before);
    EXPECT_EQ(ReadBanked(0xC000, 0x100), std::vector<uint8_t>(0x100, 0));
}
