#include "app/inspector/QNBInstructionTrailController.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

#include "app/config/QNBConfigEnvironment.h"
#include "app/config/QNBSaveFileChooser.h"
#include "app/inspector/IInspectorDocument.h"
#include "app/inspector/QNBInspectorController.h"
#include "app/inspector/QNBInspectorTrailSaver.h"
#include "app/inspector/QNBInstructionTrailDataSource.h"
#include "app/inspector/model/QNBInspectorSettings.h"
#include "core/AIIInspector.h"
#include "platform/LocalizedQString.h"
#include "platform/LocalizedStrings.h"
#include "platform/TextFormat.h"

namespace {

// The trail size field's range.
constexpr int kMinTrailSize = 1;
constexpr int kMaxTrailSize = QNBInspectorSettings::kMaximumTrailSize;

// The value of a text of digits, saturating beyond the largest int.
long long DigitsValue(const QString& text)
{
    long long value = 0;
    for (QChar c : text)
        value = std::min(value * 10 + (c.unicode() - '0'), 1LL << 40);
    return value;
}

} // namespace

// The window; closing it ends the recording.
class QNBInstructionTrailController::Window final : public QWidget {
public:
    explicit Window(QNBInstructionTrailController* controller) : QWidget(nullptr, Qt::Window), mController(controller)
    {
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        mController->windowWillClose();
        QWidget::closeEvent(event);
    }

private:
    QNBInstructionTrailController* mController;
};

// ---- life ----------------------------------------------------------------------------------

std::unique_ptr<QNBInstructionTrailController> QNBInstructionTrailController::instructionTrailControllerForInspectorController(
    QNBInspectorController* inspectorController)
{
    return std::make_unique<QNBInstructionTrailController>(inspectorController);
}

QNBInstructionTrailController::QNBInstructionTrailController(QNBInspectorController* inspectorController)
    : mInspectorController(inspectorController),
      mDataSource(std::make_unique<QNBInstructionTrailDataSource>(this)),
      mStdMonoFont(QFontDatabase::systemFont(QFontDatabase::FixedFont))
{
    mStdMonoFont.setPointSize(10);
}

QNBInstructionTrailController::~QNBInstructionTrailController()
{
    // The table goes before its model.
    mWindow.reset();
}

// ---- the window ------------------------------------------------------------------------------

QWidget* QNBInstructionTrailController::window()
{
    if (!mWindow)
        windowDidLoad();
    return mWindow.get();
}

const QNBInstructionTrailController::Outlets& QNBInstructionTrailController::outlets()
{
    window();
    return mOutlets;
}

void QNBInstructionTrailController::windowDidLoad()
{
    mWindow = std::make_unique<Window>(this);
    mNIBWindowTitle = LocalizedText("InstructionTrailWindowTitle");
    Outlets& o = mOutlets;
    auto* layout = new QVBoxLayout(mWindow.get());

    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(LocalizedQText("InstructionTrailSizeLabel")));
    o.numInstructions = new QLineEdit;
    o.numInstructions->setFont(mStdMonoFont);
    o.numInstructions->setAlignment(Qt::AlignRight);
    o.numInstructions->setFixedWidth(QFontMetrics(mStdMonoFont).horizontalAdvance(QStringLiteral("00000000")) + 12);
    bar->addWidget(o.numInstructions);
    bar->addStretch();
    o.saveAsButton = new QPushButton(LocalizedQText("InstructionTrailSaveAsButton"));
    bar->addWidget(o.saveAsButton);
    layout->addLayout(bar);

    o.trailView = new QTableView;
    o.trailView->setModel(mDataSource.get());
    o.trailView->setFont(mStdMonoFont);
    o.trailView->setShowGrid(false);
    o.trailView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    o.trailView->setSelectionBehavior(QAbstractItemView::SelectRows);
    o.trailView->verticalHeader()->hide();
    // No space between the rows, and one height for all of them, which a table of
    // millions of rows needs to stay quick.
    o.trailView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    o.trailView->verticalHeader()->setDefaultSectionSize(QFontMetrics(mStdMonoFont).height());
    o.trailView->horizontalHeader()->setStretchLastSection(true);
    // The scroll bar stays, so that the table's width does not change as a break fills it
    // and its last row stays in view once scrolled to.
    o.trailView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    const QFontMetrics metrics(mStdMonoFont);
    const int margins = 12;
    o.trailView->setColumnWidth(0, metrics.horizontalAdvance(QString(12, QLatin1Char('0'))) + margins);
    o.trailView->setColumnWidth(1, metrics.horizontalAdvance(QString(26, QLatin1Char('0'))) + margins);
    for (int column = 2; column < 7; ++column)
        o.trailView->setColumnWidth(column, metrics.horizontalAdvance(QStringLiteral("000")) + margins);
    // Every column in view beside the scroll bar; the window does not grow in width.
    o.trailView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    int columnsWidth = 0;
    for (int column = 0; column < 7; ++column)
        columnsWidth += o.trailView->columnWidth(column);
    o.trailView->setMinimumWidth(columnsWidth + o.trailView->verticalScrollBar()->sizeHint().width() +
                                 2 * o.trailView->frameWidth());
    o.trailView->setMinimumHeight(metrics.height() * 20);
    layout->addWidget(o.trailView, 1);

    connect(o.numInstructions, &QLineEdit::textEdited, this, &QNBInstructionTrailController::trailSizeTextDidChange);
    connect(o.saveAsButton, &QPushButton::clicked, this, &QNBInstructionTrailController::onSaveAs);

    mWindow->setWindowTitle(QString::fromStdString(makeWindowTitle()));
    // The window grows and shrinks in height only.
    const QSize hint = mWindow->sizeHint();
    mWindow->resize(hint);
    mWindow->setMinimumWidth(hint.width());
    mWindow->setMaximumWidth(hint.width());

    const int size = mInspectorController->mInspectorSettings()->GetTrailSize();
    o.numInstructions->setText(QString::number(unsigned(size)));
    mPreviousValidNumInstructions = QString::number(size);
    if (isInBreak())
        setUIInBreakMode();
    else
        setUIInRunMode();
}

std::string QNBInstructionTrailController::makeWindowTitle() const
{
    return Format("%@ - %@", mNIBWindowTitle, mInspectorController->document()->displayName());
}

void QNBInstructionTrailController::documentNameChanged()
{
    if (mWindow)
        mWindow->setWindowTitle(QString::fromStdString(makeWindowTitle()));
}

void QNBInstructionTrailController::windowWillClose()
{
    mInspectorController->instructionTrailWindowWillClose();
}

void QNBInstructionTrailController::showInstructionTrail()
{
    QWidget* shown = window();
    shown->show();
    shown->raise();
    shown->activateWindow();
    mDataSource->reloadData();
}

// ---- break and run ------------------------------------------------------------------------

AIIInspector* QNBInstructionTrailController::inspector() const
{
    return mInspectorController ? mInspectorController->mInspector() : nullptr;
}

bool QNBInstructionTrailController::isInBreak() const
{
    return inspector() && inspector()->IsInBreak();
}

int QNBInstructionTrailController::trailSize() const
{
    return mWindow ? int(std::min<long long>(DigitsValue(mOutlets.numInstructions->text()), kMaxTrailSize)) : 0;
}

void QNBInstructionTrailController::setUIInBreakMode()
{
    if (!mWindow)
        return;
    mOutlets.numInstructions->setEnabled(true);
    mOutlets.saveAsButton->setEnabled(true);
    mDataSource->reloadData();
    mOutlets.trailView->scrollToBottom();
}

void QNBInstructionTrailController::setUIInRunMode()
{
    if (!mWindow)
        return;
    mOutlets.numInstructions->setEnabled(false);
    mOutlets.saveAsButton->setEnabled(false);
    mDataSource->reloadData();
}

void QNBInstructionTrailController::trailSizeTextDidChange(const QString& text)
{
    QLineEdit* field = mOutlets.numInstructions;
    if (!std::all_of(text.begin(), text.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); })) {
        field->setText(mPreviousValidNumInstructions);
        return;
    }
    const long long value = DigitsValue(text);
    QString accepted = text;
    if (value < kMinTrailSize)
        accepted = QString::number(kMinTrailSize);
    else if (value > kMaxTrailSize)
        accepted = QString::number(kMaxTrailSize);
    mPreviousValidNumInstructions = accepted;
    if (accepted != text)
        field->setText(accepted);
}

// ---- saving -------------------------------------------------------------------------------

void QNBInstructionTrailController::onSaveAs()
{
    const std::optional<std::string> path = QNBConfigEnvironment::SaveFileChooser().ChooseSaveFile(
        mWindow.get(), LocalizedText("InstructionTrailSavePanelTitle"), std::string(), {"txt"}, nullptr);
    if (path)
        saveTrailTo(*path);
}

void QNBInstructionTrailController::saveTrailTo(const std::string& path)
{
    if (!isInBreak())
        return;
    QNBInspectorTrailSaver saver;
    saver.doItWithInspector(inspector(), path, mWindow.get());
}
