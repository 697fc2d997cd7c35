#include "app/inspector/QNBMemoryEditorController.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <vector>

#include "app/inspector/HexNumberFormatter.h"
#include "app/inspector/HexStringFormatter.h"
#include "app/inspector/IInspectorDocument.h"
#include "app/inspector/QNBInspectorController.h"
#include "core/AIIInspector.h"
#include "platform/LocalizedQString.h"
#include "platform/LocalizedStrings.h"

std::unique_ptr<QNBMemoryEditorController> QNBMemoryEditorController::memoryEditorControllerForInspectorController(
    QNBInspectorController* controller)
{
    return std::make_unique<QNBMemoryEditorController>(controller);
}

QNBMemoryEditorController::QNBMemoryEditorController(QNBInspectorController* controller)
    : mInspectorController(controller)
{
}

QNBMemoryEditorController::~QNBMemoryEditorController() = default;

QWidget* QNBMemoryEditorController::window()
{
    if (!mWindow)
        windowDidLoad();
    return mWindow.get();
}

const QNBMemoryEditorController::Outlets& QNBMemoryEditorController::outlets()
{
    window();
    return mOutlets;
}

void QNBMemoryEditorController::windowDidLoad()
{
    mWindow = std::make_unique<QWidget>(nullptr, Qt::Tool);
    mNIBWindowTitle = LocalizedText("MemoryEditorWindowTitle");
    Outlets& o = mOutlets;
    auto* layout = new QVBoxLayout(mWindow.get());
    auto* form = new QFormLayout;
    o.address = new QLineEdit;
    o.bytes = new QLineEdit;
    mAddressFormatter = new HexNumberFormatter(mWindow.get());
    mAddressFormatter->setMaxDigits(4);
    mBytesFormatter = new HexStringFormatter(mWindow.get());
    o.address->setValidator(mAddressFormatter);
    o.bytes->setValidator(mBytesFormatter);
    o.address->setFixedWidth(o.address->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 12);
    o.bytes->setMinimumWidth(o.bytes->fontMetrics().horizontalAdvance(QString(36, QLatin1Char('0'))));
    form->addRow(LocalizedQText("MemoryEditorAddressLabel"), o.address);
    form->addRow(LocalizedQText("MemoryEditorBytesLabel"), o.bytes);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    o.applyButton = new QPushButton(LocalizedQText("EditorApplyButton"));
    buttons->addWidget(o.applyButton);
    layout->addLayout(buttons);

    connect(o.applyButton, &QPushButton::clicked, this, &QNBMemoryEditorController::onApplyButton);
    for (QLineEdit* field : {o.address, o.bytes})
        connect(field, &QLineEdit::textChanged, this, &QNBMemoryEditorController::controlTextDidChange);
    connect(mAddressFormatter, &HexNumberFormatter::editRefused, this,
            &QNBMemoryEditorController::didFailToValidatePartialString);
    connect(mBytesFormatter, &HexStringFormatter::editRefused, this,
            &QNBMemoryEditorController::didFailToValidatePartialString);

    mWindow->setWindowTitle(QString::fromStdString(makeWindowTitle()));
    // Taller as the user likes, never wider than it opened.
    const QSize size = mWindow->sizeHint();
    mWindow->resize(size);
    mWindow->setMaximumWidth(size.width());
    if (isInBreak())
        setUIInBreakMode();
    else
        setUIInRunMode();
}

std::string QNBMemoryEditorController::makeWindowTitle() const
{
    return Format("%@ - %@", mNIBWindowTitle, mInspectorController->document()->displayName());
}

bool QNBMemoryEditorController::isInBreak() const
{
    AIIInspector* inspector = mInspectorController->mInspector();
    return inspector && inspector->IsInBreak();
}

bool QNBMemoryEditorController::fieldsAreValid() const
{
    return !mOutlets.address->text().isEmpty() && !mOutlets.bytes->text().isEmpty();
}

void QNBMemoryEditorController::showMemoryEditor()
{
    QWidget* shown = window();
    shown->show();
    shown->raise();
    shown->activateWindow();
}

void QNBMemoryEditorController::setUIInBreakMode()
{
    if (!mWindow)
        return;
    mOutlets.address->setEnabled(true);
    mOutlets.bytes->setEnabled(true);
    mOutlets.bytes->setReadOnly(false);
    mOutlets.applyButton->setEnabled(fieldsAreValid());
}

void QNBMemoryEditorController::setUIInRunMode()
{
    if (!mWindow)
        return;
    mOutlets.address->setEnabled(false);
    // Neither editable nor selectable.
    mOutlets.bytes->setReadOnly(true);
    mOutlets.bytes->setEnabled(false);
    mOutlets.applyButton->setEnabled(false);
}

void QNBMemoryEditorController::controlTextDidChange()
{
    mOutlets.applyButton->setEnabled(fieldsAreValid() && isInBreak());
}

void QNBMemoryEditorController::documentNameChanged()
{
    if (mWindow)
        mWindow->setWindowTitle(QString::fromStdString(makeWindowTitle()));
}

void QNBMemoryEditorController::onApplyButton()
{
    AIIInspector* inspector = mInspectorController->mInspector();
    if (!mWindow || !inspector || !inspector->IsInBreak())
        return;
    uint32_t address = 0;
    mAddressFormatter->getObjectValue(&address, mOutlets.address->text(), nullptr);
    const std::vector<uint8_t> bytes = HexStringFormatter::dataFromHexString(mOutlets.bytes->text());
    MemoryBankConfiguration banks;
    mInspectorController->getUserMemBankConfig(&banks);
    inspector->WriteBankedMemory(bytes.data(), uint16_t(address), unsigned(bytes.size()), banks);
    mInspectorController->machineStateChanged();
}

void QNBMemoryEditorController::close()
{
    if (mWindow)
        mWindow->close();
}

QRectF QNBMemoryEditorController::windowFrame() const
{
    return mWindow ? QRectF(mWindow->geometry()) : QRectF();
}

void QNBMemoryEditorController::setWindowFrame(const QRectF& frame)
{
    window()->setGeometry(frame.toRect());
}
