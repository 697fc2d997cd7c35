#include "app/printers/QNBPrintOutputController.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollArea>
#include <QScrollBar>

#include <filesystem>

#include "app/printers/QNBPaperWidget.h"
#include "app/printers/QNBSprocketHolesView.h"
#include "platform/LocalizedStrings.h"
#include "platform/RecordingAlertPresenter.h"
#include "tests/app/TestApplication.h"
#include "tests/printers/TestEmulation.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestFiles.h"
#include "tests/support/Unprivileged.h"

namespace fs = std::filesystem;
using quenby::test::TestEmulation;
using quenby::test::TestPrinterDocument;
using quenby::test::TestTempDir;

namespace {

// A machine window, its document and an Epson FX-80-shaped printer whose output window is
// up, as the printer button leaves them: the printer off line, then ShowOutput.
class OutputWindow {
public:
    explicit OutputWindow(int deviceType = kDeviceTypeEpsonFX80, const std::string& printed = "HELLO\n")
    {
        AlertPresenters::Install(&alerts);
        machineWindow.resize(900, 1000);
        machineWindow.show();
        document->window = &machineWindow;
        document->deviceType = deviceType;
        printer = std::make_unique<QNBMatrixPrinter>(document, kPrinterTypeEpsonFX80, "Epson FX-80",
                                                     QNBDeviceOptions(), 1, TestEmulation::Make);
        document->printer = printer.get();
        Paper().Print(printed);
        printer->SetOnline(false);
        printer->ShowOutput();
        controller = machineWindow.findChild<QNBPrintOutputController*>();
        TestApplication::ProcessEventsUntil([this] { return controller && controller->isVisible(); });
    }
    ~OutputWindow() { AlertPresenters::Install(nullptr); }

    TestEmulation& Paper() { return static_cast<TestEmulation&>(*printer->View()); }
    // Closed windows delete themselves at the next turn of the event loop.
    bool Closed()
    {
        TestApplication::ProcessEventsUntil([this] { return controller.isNull(); }, 200);
        return controller.isNull();
    }

    TestApplication application;
    RecordingAlertPresenter alerts;
    QWidget machineWindow;
    std::shared_ptr<TestPrinterDocument> document = std::make_shared<TestPrinterDocument>();
    std::unique_ptr<QNBMatrixPrinter> printer;
    QPointer<QNBPrintOutputController> controller;
};

} // namespace

TEST(QNBPrintOutputController, TheWindowIsStripsAndPaperAndOpensAtTheLastLine)
{
    std::string lines(100, '\n');
    OutputWindow window(kDeviceTypeEpsonFX80, lines + "LAST");
    QNBPrintOutputController* controller = window.controller;
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->parentWidget(), &window.machineWindow);
    EXPECT_EQ(controller->windowModality(), Qt::WindowModal);

    // Two forms: 101 lines of 1/6 inch.
    EXPECT_EQ(controller->PaperView()->size(), QSize(598, 2 * 792));
    EXPECT_EQ(controller->LeftStrip()->geometry(), QRect(0, 0, 41, 2 * 792));
    EXPECT_EQ(controller->PaperView()->pos(), QPoint(41, 0));
    EXPECT_EQ(controller->RightStrip()->geometry(), QRect(41 + 598, 0, 41, 2 * 792));
    EXPECT_EQ(controller->TotalView()->width(), 41 + 598 + 41);
    EXPECT_EQ(controller->ScrollView()->viewport()->width(), 41 + 598 + 41) << "nothing more, nothing less shows";
    EXPECT_EQ(controller->minimumWidth(), controller->maximumWidth()) << "only the height may change";
    EXPECT_EQ(controller->width(), controller->minimumWidth());
    EXPECT_GE(controller->height(), window.machineWindow.frameGeometry().height() - 30);

    // The bottom of the last line (101 lines, 1212 points) at the bottom of what shows.
    const int bottom = controller->ScrollView()->verticalScrollBar()->value() +
                       controller->ScrollView()->viewport()->height();
    EXPECT_EQ(bottom, 1212);
    EXPECT_FALSE(window.printer->IsOnline());
}

TEST(QNBPrintOutputController, OverlayScrollBarsLeaveJustStripsAndPaper)
{
    // A style whose scroll bars float over the content while they are used.
    class OverlayScrollBars : public QProxyStyle {
    public:
        int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                      QStyleHintReturn* returned) const override
        {
            if (hint == SH_ScrollBar_Transient)
                return 1;
            return QProxyStyle::styleHint(hint, option, widget, returned);
        }
    };
    OutputWindow window;
    QNBPrintOutputController* controller = window.controller;
    ASSERT_TRUE(controller);
    const int scrollBar = controller->EffectiveScrollbarWidth();
    ASSERT_GT(scrollBar, 0);
    const QRect before = controller->geometry();
    QApplication::setStyle(new OverlayScrollBars);
    EXPECT_EQ(controller->EffectiveScrollbarWidth(), 0);
    EXPECT_EQ(controller->ScrollView()->width(), 41 + 598 + 41);
    EXPECT_EQ(controller->geometry().width(), before.width() - scrollBar);
    EXPECT_EQ(controller->geometry().x(), before.x() + scrollBar / 2) << "narrower by half on each side";
}

TEST(QNBPrintOutputController, ContinueKeepsThePaperDeleteTearsItOff)
{
    struct Case {
        const char* what;
        void (QNBPrintOutputController::*action)();
        bool paperKept;
    } cases[] = {
        {"Continue", &QNBPrintOutputController::onContinue, true},
        {"Delete", &QNBPrintOutputController::onDelete, false},
    };
    for (const Case& c : cases) {
        OutputWindow window;
        ASSERT_TRUE(window.controller) << c.what;
        (window.controller->*c.action)();
        EXPECT_TRUE(window.Closed()) << c.what;
        EXPECT_TRUE(window.printer->IsOnline()) << c.what;
        EXPECT_EQ(window.Paper().containsOutput(), c.paperKept) << c.what;
    }
}

TEST(QNBPrintOutputController, SkipLineAtTheBottomAddsAFormAndTheStripsFollow)
{
    // 65 line feeds: the last line of the first form.
    OutputWindow window(kDeviceTypeEpsonFX80, std::string(65, '\n'));
    QNBPrintOutputController* controller = window.controller;
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->PaperView()->height(), 792);
    controller->onSkipLine();
    EXPECT_EQ(controller->PaperView()->height(), 2 * 792);
    EXPECT_EQ(controller->LeftStrip()->height(), 2 * 792);
    EXPECT_EQ(controller->RightStrip()->height(), 2 * 792);
    EXPECT_EQ(controller->TotalView()->height(), 2 * 792);
    controller->onSkipLine();
    EXPECT_EQ(controller->PaperView()->height(), 2 * 792);
    controller->onSkipPage();
    EXPECT_EQ(controller->PaperView()->height(), 3 * 792);
    EXPECT_FALSE(window.Closed()) << "feeding paper keeps the window up";
}

TEST(QNBPrintOutputController, AScriptsTearOffAndFeedsShowOnThePaperAtOnce)
{
    // Three forms printed; a script tears them off, then feeds paper, while the window is up.
    OutputWindow window(kDeviceTypeEpsonFX80, "A\f\fB\n");
    QNBPrintOutputController* controller = window.controller;
    ASSERT_TRUE(controller);
    ASSERT_EQ(controller->PaperView()->height(), 3 * 792);
    struct Step {
        const char* what;
        void (QNBMatrixPrinter::*action)();
        int forms;
    } steps[] = {
        {"a tear-off: the new, empty paper", &QNBMatrixPrinter::TearOffPaper, 1},
        {"a form feed", &QNBMatrixPrinter::FormFeed, 2},
        {"a line feed on the new form", &QNBMatrixPrinter::LineFeed, 2},
    };
    for (const Step& step : steps) {
        (window.printer.get()->*step.action)();
        EXPECT_EQ(controller->PaperView()->height(), step.forms * 792) << step.what;
        EXPECT_EQ(controller->LeftStrip()->height(), step.forms * 792) << step.what;
        EXPECT_EQ(controller->RightStrip()->height(), step.forms * 792) << step.what;
        EXPECT_EQ(controller->TotalView()->height(), step.forms * 792) << step.what;
    }
    EXPECT_FALSE(window.Closed()) << "the window stays up";
}

TEST(QNBPrintOutputController, HexModeAndResetAskBeforeThrowingPaperAway)
{
    struct Case {
        const char* what;
        void (QNBPrintOutputController::*action)();
        const char* printed;
        bool agree;
        size_t alerts;
        bool acted;
    } cases[] = {
        {"hex mode on empty paper", &QNBPrintOutputController::onHexMode, "", false, 0, true},
        {"hex mode, declined", &QNBPrintOutputController::onHexMode, "TEXT\n", false, 1, false},
        {"hex mode, agreed", &QNBPrintOutputController::onHexMode, "TEXT\n", true, 1, true},
        {"reset on empty paper", &QNBPrintOutputController::onResetPrinter, "", false, 0, true},
        {"reset, declined", &QNBPrintOutputController::onResetPrinter, "TEXT", false, 1, false},
        {"reset, agreed", &QNBPrintOutputController::onResetPrinter, "TEXT", true, 1, true},
    };
    for (const Case& c : cases) {
        OutputWindow window(kDeviceTypeEpsonFX80, c.printed);
        ASSERT_TRUE(window.controller) << c.what;
        window.alerts.chooseFirstButton = c.agree;
        const bool isHexMode = c.action == &QNBPrintOutputController::onHexMode;
        (window.controller->*c.action)();
        EXPECT_EQ(window.alerts.Alerts().size(), c.alerts) << c.what;
        EXPECT_EQ(window.Closed(), c.acted) << c.what;
        EXPECT_EQ(window.Paper().containsOutput(), !c.acted && *c.printed) << c.what;
        if (isHexMode) {
            EXPECT_EQ(window.Paper().getHexMode(), c.acted) << c.what;
        }
    }
}

TEST(QNBPrintOutputController, TheActionMenuFollowsTheConnectionAndWritesItBack)
{
    {
        OutputWindow window(kDeviceTypeEpsonFX80);
        QNBPrintOutputController* controller = window.controller;
        ASSERT_TRUE(controller);
        EXPECT_TRUE(controller->Use8thBitItem()->isEnabled());
        EXPECT_FALSE(controller->Use8thBitItem()->isChecked());
        EXPECT_FALSE(controller->AutoLFItem()->toolTip().isEmpty());
        controller->onUse8thBit();
        controller->onAutoLF();
        EXPECT_TRUE(controller->Use8thBitItem()->isChecked());
        EXPECT_TRUE(controller->AutoLFItem()->isChecked());
        EXPECT_TRUE(PrinterBoolOption(window.document->options, "8thBit"));
        EXPECT_TRUE(PrinterBoolOption(window.document->options, "AutoLF"));
        EXPECT_FALSE(window.printer->GetStrip8thBit());
    }
    {
        OutputWindow window(kDeviceTypeImageWriterII);
        ASSERT_TRUE(window.controller);
        EXPECT_FALSE(window.controller->Use8thBitItem()->isEnabled()) << "the ImageWriter II has no such setting";
        EXPECT_NE(window.controller->AutoLFItem()->toolTip(),
                  QString::fromStdString(LocalizedText("ToolTipAutoLF_Epson")));
    }
}

TEST(QNBPrintOutputController, SaveAsWritesThePDFThenTearsOff)
{
    const fs::path path = TestTempDir() / "saved.pdf";
    OutputWindow window;
    ASSERT_TRUE(window.controller);
    window.controller->SetSavePathChooser([](QWidget*) { return std::nullopt; });
    window.controller->onSaveAs();
    EXPECT_FALSE(window.Closed()) << "cancelled: the window stays";

    window.controller->SetSavePathChooser([&](QWidget*) { return path.string(); });
    window.controller->onSaveAs();
    EXPECT_TRUE(window.Closed());
    EXPECT_GT(fs::file_size(path), 0u);
    EXPECT_FALSE(window.Paper().containsOutput());
    EXPECT_TRUE(window.alerts.Alerts().empty());
    EXPECT_TRUE(window.printer->IsOnline());
}

TEST(QNBPrintOutputController, SaveAsWithNothingPrintedSaysSoAndWritesNoFile)
{
    // The first Save As tore the paper off; the second, or paper only fed, would replace the
    // file with a blank page.
    const fs::path path = TestTempDir() / "printout.pdf";
    for (const char* fed : {"", "\n\n\f", "    \n"}) {
        SCOPED_TRACE(testing::PrintToString(fed));
        quenby::test::WriteAll(path, {'P', 'D', 'F'});
        OutputWindow window(kDeviceTypeEpsonFX80, fed);
        ASSERT_TRUE(window.controller);
        bool asked = false;
        window.controller->SetSavePathChooser([&](QWidget*) {
            asked = true;
            return path.string();
        });
        window.controller->onSaveAs();
        EXPECT_FALSE(asked) << "no save panel for nothing";
        ASSERT_EQ(window.alerts.Alerts().size(), 1u);
        EXPECT_EQ(window.alerts.Alerts()[0].request.text, LocalizedText("PrintOutputNothingToSave"));
        EXPECT_EQ(quenby::test::ReadAll(path), (std::vector<uint8_t>{'P', 'D', 'F'}));
        EXPECT_FALSE(window.Closed());
    }
}

TEST(QNBPrintOutputController, SaveAsIntoAFolderTheUserMayNotWriteKeepsThePaper)
{
    // Root may write anywhere: the user is a child that dropped its privileges.
    quenby::test::UnprivilegedPlace place;
    QUENBY_REQUIRE_UNPRIVILEGED_PLACE(place);
    const fs::path folder = place.Path() / "not yours";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    OutputWindow window;
    ASSERT_TRUE(window.controller);
    window.controller->SetSavePathChooser([&](QWidget*) { return (folder / "out.pdf").string(); });
    const int result = quenby::test::RunAsUnprivileged([&] {
        window.controller->onSaveAs();
        int failures = 0;
        if (window.alerts.Alerts().size() != 1)
            failures |= 1;
        if (!window.Paper().containsOutput())
            failures |= 2;
        if (!window.controller->isVisible())
            failures |= 4;
        if (fs::exists(folder / "out.pdf"))
            failures |= 8;
        return failures;
    });
    EXPECT_EQ(result, 0) << "1: no alert, 2: paper gone, 4: window closed, 8: a file was written";
}

TEST(QNBPrintOutputController, APrinterDeletedUnderTheWindowClosesIt)
{
    OutputWindow window;
    ASSERT_TRUE(window.controller);
    window.printer.reset();
    EXPECT_TRUE(window.Closed());
}
