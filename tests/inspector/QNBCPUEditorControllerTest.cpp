#include "app/inspector/QNBCPUEditorController.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <array>

#include <gtest/gtest.h>

#include "platform/LocalizedStrings.h"
#include "tests/inspector/InspectedMachine.h"

using namespace quenby::test::inspector;

namespace {

class CPUEditorThreads : public InspectedMachine {
protected:
    QNBCPUEditorController& Editor() { return *controller->cpuEditorController(); }
    const QNBCPUEditorController::Outlets& Fields() { return Editor().outlets(); }
    // The boxes in the order of P's bits from 7 down, bit 5 left out.
    std::array<QCheckBox*, 7> Boxes()
    {
        const auto& o = Fields();
        return {o.nFlag, o.vFlag, o.bFlag, o.dFlag, o.iFlag, o.zFlag, o.cFlag};
    }
    // Stops with this P (and, when told, other registers of our own, after which the
    // machine must not run on), then shows the editor.
    void StopWith(uint8_t p, bool ownRegisters = false)
    {
        Stop();
        AIIInspectorRegisters registers = Registers();
        if (ownRegisters) {
            registers.a = 0x12;
            registers.x = 0x34;
            registers.y = 0x56;
            registers.s = 0xE0;
            registers.pc = 0x0300;
        }
        registers.p = p;
        Inspector().SetRegisters(registers);
        // The break began with other registers: show them as a new break would.
        Editor().setUIInBreakMode();
        controller->onModifyRegisters();
    }
};

constexpr std::array<uint8_t, 7> kBits = {0x80, 0x40, 0x10, 0x08, 0x04, 0x02, 0x01};

} // namespace

TEST_F(CPUEditorThreads, TheBreakShowsTheRegistersAndApplyWritesThem)
{
    StopWith(0xB1, true); // N, bit 5, B and C
    const auto& o = Fields();
    EXPECT_EQ(Text(Editor().window()->windowTitle()), LocalizedText("CPUEditorWindowTitle") + " - Untitled");
    EXPECT_EQ(Text(o.aRegister->text()), "12");
    EXPECT_EQ(Text(o.xRegister->text()), "34");
    EXPECT_EQ(Text(o.yRegister->text()), "56");
    EXPECT_EQ(Text(o.sRegister->text()), "E0");
    EXPECT_EQ(Text(o.pcRegister->text()), "300");
    const std::array<bool, 7> shown = {true, false, true, false, false, false, true};
    for (size_t i = 0; i < kBits.size(); ++i)
        EXPECT_EQ(Boxes()[i]->isChecked(), shown[i]) << Format("bit $%02X", kBits[i]);
    ASSERT_TRUE(o.applyButton->isEnabled());

    // The S field takes two digits; an emptied field writes 0.
    o.sRegister->clear();
    QTest::keyClicks(o.sRegister, "1f0");
    EXPECT_EQ(Text(o.sRegister->text()), "1F");
    o.aRegister->clear();
    QTest::keyClicks(o.pcRegister, "0");
    EXPECT_EQ(Text(o.pcRegister->text()), "3000");
    EXPECT_TRUE(o.applyButton->isEnabled());
    QTest::mouseClick(o.applyButton, Qt::LeftButton);
    const AIIInspectorRegisters written = Registers();
    EXPECT_EQ(written.a, 0);
    EXPECT_EQ(written.x, 0x34);
    EXPECT_EQ(written.s, 0x1F);
    EXPECT_EQ(written.pc, 0x3000);
    EXPECT_EQ(written.p, 0xB1);
}

TEST_F(CPUEditorThreads, TheBoxesMakeP)
{
    // Bit 5 is no flag: the processor always reads it as set.
    struct Case {
        bool on;
        uint8_t p;
    };
    for (const Case& c : {Case{false, 0x00}, Case{true, 0xDF}}) {
        StopWith(0x24);
        for (QCheckBox* box : Boxes())
            box->setChecked(c.on);
        Editor().onApplyButton();
        EXPECT_EQ(Registers().p, c.p | 0x20) << c.on;
        Resume();
    }
}

TEST_F(CPUEditorThreads, RunningEmptiesTheFieldsAndTheNextBreakFillsThem)
{
    StopWith(0x24);
    Resume();
    const auto& o = Fields();
    for (QLineEdit* field : {o.aRegister, o.xRegister, o.yRegister, o.sRegister, o.pcRegister}) {
        EXPECT_TRUE(field->text().isEmpty());
        EXPECT_FALSE(field->isEnabled());
    }
    for (QCheckBox* box : Boxes())
        EXPECT_FALSE(box->isEnabled());
    EXPECT_FALSE(o.applyButton->isEnabled());

    Stop();
    EXPECT_EQ(Text(o.pcRegister->text()), Format("%X", Registers().pc));
    EXPECT_TRUE(o.applyButton->isEnabled());
    for (QCheckBox* box : Boxes())
        EXPECT_TRUE(box->isEnabled());
}
