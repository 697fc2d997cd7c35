#include "app/alerts/WidgetAlertPresenter.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>

#include <functional>

#include "app/alerts/SuppressableAlertWindow.h"
#include "platform/LocalizedStrings.h"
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
        QStringList titles;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList labels;
        TestApplication::WhenModalWindowShows([&](QWidget* window) {
            auto* box = qobject_cast<QMessageBox*>(window);
            ASSERT_TRUE(box);
            icon = box->icon();
            for (QAbstractButton* button : box->buttons())
                titles << button->text();
            for (QLabel* label : box->findChildren<QLabel*>())
                if (label->isVisible() && !label->text().isEmpty() && label->pixmap().isNull())
                    labels << (label->textFormat() == Qt::PlainText ? label->text() : AsPlainText(label->text()));
            WidgetAlertPresenterButtonTitled(window, c.press)->click();
        });
        EXPECT_EQ(WidgetAlertPresenter().RunAlert(request), c.expected) << c.what;
        EXPECT_EQ(titles.size(), c.second ? 2 : 1) << c.what;
        EXPECT_TRUE(titles.contains(ok)) << c.what;
        EXPECT_EQ(icon, QMessageBox::Critical) << c.what;
        EXPECT_TRUE(labels.contains("Title")) << labels.join("|").toStdString();
        EXPECT_TRUE(labels.contains("<b>not bold</b>")) << labels.join("|").toStdString();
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
