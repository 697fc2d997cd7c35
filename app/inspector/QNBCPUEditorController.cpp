#include "app/inspector/QNBCPUEditorController.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "app/inspector/HexNumberFormatter.h"
#include "app/inspector/IInspectorDocument.h"
#include "app/inspector/QNBInspectorController.h"
#include "core/AIIInspector.h"
#include "platform/LocalizedQString.h"
#include "platform/LocalizedStrings.h"

namespace {

// The status register's bits, in the order of their boxes (6502 data sheet); bit 5 is
// always set and has no box.
constexpr struct {
    const char* name;
    uint8_t bit;
} kFlags[] = {{"N", 0x80}, {"V", 0x40}, {"B", 0x10}, {"D", 0x08}, {"I", 0x04}, {"Z", 0x02}, {"C", 0x01}};

} // namespace

std::unique_ptr<QNBCPUEditorController> QNBCPUEditorController::cpuEditorControllerForInspectorController(
    QNBInspectorController* controller)
{
    return std::make_unique<QNBCPUEditorController>(controller);
}

QNBCPUEditorController::QNBCPUEditorController(QNBInspectorController* controller)
    : mInspectorController(controller)
{
}

QNBCPUEditorController::~QNBCPUEditorController() = default;

QWidget* QNBCPUEditorController::window()
{
    if (!mWindow)
        windowDidLoad();
    return mWindow.get();
}

const QNBCPUEditorController::Outlets& QNBCPUEditorController::outlets()
{
    window();
    return mOutlets;
}

void QNBCPUEditorController::windowDidLoad()
{
    mWindow = std::make_unique<QWidget>(nullptr, Qt::Tool);
    mNIBWindowTitle = LocalizedText("CPUEditorWindowTitle");
    Outlets& o = mOutlets;
    mByteFormatter = new HexNumberFormatter(mWindow.get());
    mByteFormatter->setMaxDigits(2);
    mAddressFormatter = new HexNumberFormatter(mWindow.get());
    mAddressFormatter->setMaxDigits(4);

    auto* layout = new QVBoxLayout(mWindow.get());
    auto* registers = new QGridLayout;
    const auto field = [&](QLineEdit** into, const char* name, int row, int column, HexNumberFormatter* formatter) {
        *into = new QLineEdit;
        (*into)->setValidator(formatter);
        (*into)->setFixedWidth((*into)->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 12);
        registers->addWidget(new QLabel(QString::fromLatin1(name)), row, column * 2, Qt::AlignRight);
        registers->addWidget(*into, row, column * 2 + 1);
    };
    field(&o.aRegister, "A", 0, 0, mByteFormatter);
    field(&o.xRegister, "X", 1, 0, mByteFormatter);
    field(&o.yRegister, "Y", 2, 0, mByteFormatter);
    field(&o.sRegister, "S", 0, 1, mByteFormatter);
    field(&o.pcRegister, "PC", 1, 1, mAddressFormatter);
    layout->addLayout(registers);

    auto* flags = new QHBoxLayout;
    QCheckBox** boxes[] = {&o.nFlag, &o.vFlag, &o.bFlag, &o.dFlag, &o.iFlag, &o.zFlag, &o.cFlag};
    for (size_t i = 0; i < std::size(kFlags); ++i) {
        *boxes[i] = new QCheckBox(QString::fromLatin1(kFlags[i].name));
        flags->addWidget(*boxes[i]);
    }
    layout->addLayout(flags);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    o.applyButton = new QPushButton(LocalizedQText("EditorApplyButton"));
    buttons->addWidget(o.applyButton);
    layout->addLayout(buttons);
    connect(o.applyButton, &QPushButton::clicked, this, &QNBCPUEditorController::onApplyButton);

    mWindow->setWindowTitle(QString::fromStdString(makeWindowTitle()));
    mWindow->setFixedSize(mWindow->sizeHint());
    if (isInBreak())
        setUIInBreakMode();
    else
        setUIInRunMode();
}

std::string QNBCPUEditorController::makeWindowTitle() const
{
    return Format("%@ - %@", mNIBWindowTitle, mInspectorController->document()->displayName());
}

bool QNBCPUEditorController::isInBreak() const
{
    AIIInspector* inspector = mInspectorController->mInspector();
    return inspector && inspector->IsInBreak();
}

bool QNBCPUEditorController::fieldsAreValid() const
{
    const Outlets& o = mOutlets;
    for (const QLineEdit* field : {o.aRegister, o.xRegister, o.yRegister, o.sRegister, o.pcRegister})
        if (field->text().isEmpty())
            return false;
    return true;
}

void QNBCPUEditorController::showCPUEditor()
{
    QWidget* shown = window();
    shown->show();
    shown->raise();
    shown->activateWindow();
}

void QNBCPUEditorController::setUIInBreakMode()
{
    AIIInspector* inspector = mInspectorController->mInspector();
    if (!mWindow || !inspector)
        return;
    const Outlets& o = mOutlets;
    AIIInspectorRegisters registers;
    inspector->GetRegisters(&registers);
    o.aRegister->setText(mByteFormatter->stringForObjectValue(registers.a));
    o.xRegister->setText(mByteFormatter->stringForObjectValue(registers.x));
    o.yRegister->setText(mByteFormatter->stringForObjectValue(registers.y));
    o.sRegister->setText(mByteFormatter->stringForObjectValue(registers.s));
    o.pcRegister->setText(mAddressFormatter->stringForObjectValue(registers.pc));
    QCheckBox* const boxes[] = {o.nFlag, o.vFlag, o.bFlag, o.dFlag, o.iFlag, o.zFlag, o.cFlag};
    for (size_t i = 0; i < std::size(kFlags); ++i)
        boxes[i]->setChecked(registers.p & kFlags[i].bit);
    for (QWidget* control : std::initializer_list<QWidget*>{o.aRegister, o.xRegister, o.yRegister, o.sRegister,
                                                            o.pcRegister, o.nFlag, o.vFlag, o.bFlag, o.dFlag,
                                                            o.iFlag, o.zFlag, o.cFlag})
        control->setEnabled(true);
    // Decided now: the fields are not watched while the user types.
    o.applyButton->setEnabled(fieldsAreValid());
}

void QNBCPUEditorController::setUIInRunMode()
{
    if (!mWindow)
        return;
    const Outlets& o = mOutlets;
    for (QLineEdit* field : {o.aRegister, o.xRegister, o.yRegister, o.sRegister, o.pcRegister}) {
        field->clear();
        field->setEnabled(false);
    }
    for (QCheckBox* box : {o.nFlag, o.vFlag, o.bFlag, o.dFlag, o.iFlag, o.zFlag, o.cFlag})
        box->setEnabled(false);
    o.applyButton->setEnabled(false);
}

void QNBCPUEditorController::documentNameChanged()
{
    if (mWindow)
        mWindow->setWindowTitle(QString::fromStdString(makeWindowTitle()));
}

void QNBCPUEditorController::onApplyButton()
{
    AIIInspector* inspector = mInspectorController->mInspector();
    if (!mWindow || !inspector || !inspector->IsInBreak())
        return;
    const Outlets& o = mOutlets;
    const auto value = [](const HexNumberFormatter* formatter, const QLineEdit* field) {
        uint32_t number = 0;
        formatter->getObjectValue(&number, field->text(), nullptr);
        return number;
    };
    AIIInspectorRegisters registers;
    registers.a = uint8_t(value(mByteFormatter, o.aRegister));
    registers.x = uint8_t(value(mByteFormatter, o.xRegister));
    registers.y = uint8_t(value(mByteFormatter, o.yRegister));
    registers.s = uint8_t(value(mByteFormatter, o.sRegister));
    registers.pc = uint16_t(value(mAddressFormatter, o.pcRegister));
    registers.p = 0;
    QCheckBox* const boxes[] = {o.nFlag, o.vFlag, o.bFlag, o.dFlag, o.iFlag, o.zFlag, o.cFlag};
    for (size_t i = 0; i < std::size(kFlags); ++i)
        if (boxes[i]->isChecked())
            registers.p |= kFlags[i].bit;
    inspector->SetRegisters(registers);
    mInspectorController->machineStateChanged();
}

void QNBCPUEditorController::close()
{
    if (mWindow)
        mWindow->close();
}

QRectF QNBCPUEditorController::windowFrame() const
{
    return mWindow ? QRectF(mWindow->geometry()) : QRectF();
}

void QNBCPUEditorController::setWindowFrame(const QRectF& frame)
{
    window()->setGeometry(frame.toRect());
}
