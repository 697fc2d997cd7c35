#include "app/alerts/WidgetAlertPresenter.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QElapsedTimer>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <functional>

#include "app/alerts/SuppressableAlertWindow.h"
#include "platform/LocalizedStrings.h"
#include "platform/ShownText.h"
#include "tests/app/TestApplication.h"
#include "tests/support/Fixtures.h"

namespace {

QAbstractButton* WidgetAlertPresenterButtonTitled(QWidget* window, const QString& title)
{
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
        if (button->text() == title)
            return button;
    return nullptr;
}

// What a label that takes markup shows.
QString AsPlainText(const QString& text)
{
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

} // namespace

TEST(WidgetAlertPresenter, ButtonsAndTheirAnswer)
{
    TestApplication application;
    struct Case {
        const char* what;
        std::optional<std::string> second;
        QString press;
        bool expected;
    };
    const QString ok = QString::fromStdString(LocalizedText("OKButtonText"));
    const Case cases[] = {
        {"one button", std::nullopt, ok, true},
        {"first of two", "Cancel", ok, true},
        {"second of two", "Cancel", "Cancel", false},
    };
    for (const Case& c : cases) {
        AlertRequest request;
        request.title = "Title";
        request.text = "<b>not bold</b>";
        request.firstButton = ok.toStdString();
        request.secondButton = c.second;
        request.style = AlertStyle::Critical;
        request.firstButtonToolTip = "Goes ahead.";
        request.secondButtonToolTip = "Leaves it.";
        QStringList titles;
        QStringList tips;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList labels;
        TestApplication::WhenModalWindowShows([&](QWidget* window) {
            auto* box = qobject_cast<QMessageBox*>(window);
            ASSERT_TRUE(box);
            icon = box->icon();
            for (QAbstractButton* button : box->buttons()) {
                titles << button->text();
                tips << button->toolTip();
            }
            for (QLabel* label : box->findChildren<QLabel*>())
                if (label->isVisible() && !label->text().isEmpty() && label->pixmap().isNull()) {
                    labels << (label->textFormat() == Qt::PlainText ? label->text() : AsPlainText(label->text()));
                    // Spaces that do not break would keep a long text on one line.
                    EXPECT_FALSE(label->text().contains(QChar::Nbsp)) << label->text().toStdString();
                }
            WidgetAlertPresenterButtonTitled(window, c.press)->click();
        });
        EXPECT_EQ(WidgetAlertPresenter().RunAlert(request), c.expected) << c.what;
        EXPECT_EQ(titles.size(), c.second ? 2 : 1) << c.what;
        EXPECT_TRUE(titles.contains(ok)) << c.what;
        EXPECT_EQ(tips.size(), titles.size()) << c.what;
        EXPECT_EQ(tips.contains("Goes ahead."), true) << c.what;
        EXPECT_EQ(tips.contains("Leaves it."), c.second.has_value()) << c.what;
        EXPECT_EQ(icon, QMessageBox::Critical) << c.what;
        EXPECT_TRUE(labels.contains("Title")) << labels.join("|").toStdString();
        EXPECT_TRUE(labels.contains("<b>not bold</b>")) << labels.join("|").toStdString();
    }
}

TEST(WidgetAlertPresenter, AlertsCarryTheNameOfTheProgramThatShowsThem)
{
    TestApplication application;
    const QString before = QApplication::applicationName();
    for (const QString& name : {QStringLiteral("Quenby"), QStringLiteral("Diskferry")}) {
        QApplication::setApplicationName(name);
        QStringList titles;
        TestApplication::WhenModalWindowShows([&](QWidget* window) {
            titles << window->windowTitle();
            WidgetAlertPresenterButtonTitled(window, QString::fromStdString(LocalizedText("OKButtonText")))->click();
        });
        AlertRequest request;
        request.text = "The port is gone.";
        request.firstButton = LocalizedText("OKButtonText");
        WidgetAlertPresenter().RunAlert(request);
        TestApplication::WhenModalWindowShows([&](QWidget* window) {
            titles << window->windowTitle();
            WidgetAlertPresenterButtonTitled(window, QString::fromStdString(LocalizedText("OKButtonText")))->click();
        });
        WidgetAlertPresenter().RunSuppressableAlert("The printer has no proportional font.");
        EXPECT_EQ(titles, QStringList({name, name})) << titles.join(", ").toStdString();
    }
    QApplication::setApplicationName(before);
}

// An alert about one machine comes over that machine's window, brought forward first (out
// of the dock, too), with its title, also over a window of that machine (a printer's
// output); one whose window goes meanwhile ends as its second button, the choice that
// changes nothing. Without a window it stays the program's own.
TEST(WidgetAlertPresenter, AnAlertAboutAWindowComesOverThatWindowBroughtForward)
{
    TestApplication application;
    const QString ok = QString::fromStdString(LocalizedText("OKButtonText"));
    enum class Then { PressOK, WindowGoes };
    enum class About { Nothing, TheMachineWindow, ADialogOverIt };
    const struct {
        const char* what;
        About about;
        Then then;
        bool expected;
    } cases[] = {
        {"no window", About::Nothing, Then::PressOK, true},
        {"a minimized machine window", About::TheMachineWindow, Then::PressOK, true},
        {"a printer's output window over a minimized machine window", About::ADialogOverIt, Then::PressOK, true},
        {"a window that goes while its alert is up", About::TheMachineWindow, Then::WindowGoes, false},
    };
    for (const auto& c : cases) {
        auto* machine = new QWidget;
        machine->setWindowTitle("m2");
        machine->show();
        machine->setWindowState(Qt::WindowMinimized);
        QWidget front;
        front.setWindowTitle("m1");
        front.show();
        front.activateWindow();
        AlertRequest request;
        request.text = "Nothing is printed on the paper.";
        request.firstButton = ok.toStdString();
        request.secondButton = "Cancel";
        if (c.about == About::TheMachineWindow)
            request.window = machine;
        if (c.about == About::ADialogOverIt) {
            auto* output = new QDialog(machine);
            output->setWindowTitle("Epson FX-80 - Printer Output");
            output->show();
            request.window = output;
        }
        const QWidget* over = request.window;
        QWidget* parent = nullptr;
        QString title;
        bool minimized = true;
        TestApplication::WhenModalWindowShows([&](QWidget* window) {
            parent = window->parentWidget();
            title = window->windowTitle();
            minimized = machine->isMinimized();
            if (c.then == Then::WindowGoes) {
                delete machine;
                machine = nullptr;
                // An alert the window did not take with it is still up: answered with OK.
                QTimer::singleShot(500, [alert = QPointer<QWidget>(window), ok] {
                    if (alert)
                        WidgetAlertPresenterButtonTitled(alert, ok)->click();
                });
            } else {
                WidgetAlertPresenterButtonTitled(window, ok)->click();
            }
        });
        EXPECT_EQ(WidgetAlertPresenter().RunAlert(request), c.expected) << c.what;
        EXPECT_EQ(parent, over) << c.what;
        if (c.then == Then::WindowGoes)
            continue;
        const bool aboutAWindow = c.about != About::Nothing;
        EXPECT_EQ(title, aboutAWindow ? QString("m2") : QApplication::applicationDisplayName()) << c.what;
        EXPECT_EQ(minimized, !aboutAWindow) << c.what;
        delete machine;
    }
}

TEST(WidgetAlertPresenter, TheSuppressableAlertReportsItsNeverAgainBox)
{
    TestApplication application;
    for (bool tick : {false, true}) {
        QString message;
        TestApplication::WhenModalWindowShows([&](QWidget* window) {
            auto* alert = qobject_cast<SuppressableAlertWindow*>(window);
            ASSERT_TRUE(alert);
            EXPECT_EQ(alert->objectName(), "SuppressableAlert");
            for (QLabel* label : alert->findChildren<QLabel*>())
                if (!label->text().isEmpty())
                    message = label->text();
            alert->neverAgainButton()->setChecked(tick);
            if (tick)
                alert->grab().save(QString::fromStdString((quenby::test::TestTempDir() / "SuppressableAlert.png").string()));
            WidgetAlertPresenterButtonTitled(alert, QString::fromStdString(LocalizedText("OKButtonText")))->click();
        });
        EXPECT_EQ(WidgetAlertPresenter().RunSuppressableAlert("The printer has no proportional font."), tick);
        EXPECT_EQ(message, "The printer has no proportional font.");
    }
}

TEST(WidgetAlertPresenter, LongNamesAreShownShortenedInTheMiddleAndWholeInTheDetails)
{
    TestApplication application;
    const std::string name = "/" + std::string(1 << 20, 'n') + ".dsk";
    const std::string sentence = "“" + name + "” cannot be opened.";
    std::string lines;
    for (int line = 1; line <= 5000; ++line)
        lines += "line " + std::to_string(line) + "\n";
    struct Case {
        const char* what;
        std::optional<std::string> title;
        std::optional<std::string> text;
        std::string details; // empty: the alert has none
    };
    const Case cases[] = {
        {"a name of a megabyte in the text", std::nullopt, sentence, sentence},
        {"in the title, beside a short text", sentence, "Short.", sentence + "\n\nShort."},
        {"in the text beneath a title", "Title", sentence, "Title\n\n" + sentence},
        {"thousands of lines", std::nullopt, lines, lines},
        {"a text that fits", "Title", "“" + std::string(kLongestShownName - 2, 'x') + "” and more words.", ""},
    };
    for (const Case& c : cases) {
        AlertRequest request;
        request.title = c.title;
        request.text = c.text;
        request.firstButton = "OK";
        QStringList labels;
        QString details;
        TestApplication::WhenModalWindowShows([&](QWidget* window) {
            auto* box = qobject_cast<QMessageBox*>(window);
            ASSERT_TRUE(box);
            for (QLabel* label : box->findChildren<QLabel*>())
                if (label->isVisible() && !label->text().isEmpty() && label->pixmap().isNull())
                    labels << (label->textFormat() == Qt::PlainText ? label->text() : AsPlainText(label->text()));
            details = box->detailedText();
            box->buttons().front()->click();
        });
        EXPECT_TRUE(WidgetAlertPresenter().RunAlert(request)) << c.what;
        // Compared without printing: the texts are a megabyte long.
        EXPECT_TRUE(details.toStdString() == c.details) << c.what << ": details of " << details.size();
        for (const QString& label : labels) {
            EXPECT_LE(label.size(), kLongestShownLine * kMostShownLines) << c.what;
            for (const QString& line : label.split('\n'))
                EXPECT_LE(line.size(), kLongestShownLine) << c.what;
        }
        if (c.text == sentence || c.title == sentence) {
            const QString shown = ShownText(QString::fromStdString(sentence));
            EXPECT_TRUE(labels.contains(shown)) << c.what << ": labels of " << labels.join("").size();
            EXPECT_TRUE(shown.startsWith("“/nnn") && shown.endsWith("nnn.dsk” cannot be opened.") &&
                        shown.contains(QChar(0x2026)))
                << shown.toStdString();
        }
    }
}

TEST(WidgetAlertPresenterTiming, TheDetailsOfAMegabyteNameShowWithinSeconds)
{
    TestApplication application;
    AlertRequest request;
    request.text = "“/" + std::string(1 << 20, 'n') + ".dsk” cannot be opened.";
    request.firstButton = "OK";
    qint64 took = -1;
    QString details;
    TestApplication::WhenModalWindowShows([&](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        ASSERT_TRUE(box);
        QElapsedTimer timer;
        timer.start();
        for (QAbstractButton* button : box->findChildren<QAbstractButton*>())
            if (box->buttonRole(button) == QMessageBox::ActionRole)
                button->click();
        // Drawn as the user would see it, so that the details are laid out.
        box->grab();
        took = timer.elapsed();
        if (auto* edit = box->findChild<QTextEdit*>(); edit && edit->isVisible())
            details = edit->toPlainText();
        box->buttons().front()->click();
    });
    WidgetAlertPresenter().RunAlert(request);
    EXPECT_TRUE(details.toStdString() == *request.text) << "details of " << details.size();
    // Breaking the one long line at word boundaries took a minute under the sanitizers.
    EXPECT_LT(took, 20000);
}
