#pragma once

#include <QDialog>

#include <string>

class QCheckBox;
class QLabel;

// The "SuppressableAlert" window: an icon, the message, a never-again box and OK. Shown
// modally for one alert, then discarded.
class SuppressableAlertWindow : public QDialog {
    Q_OBJECT
public:
    explicit SuppressableAlertWindow(const std::string& message, QWidget* parent = nullptr);

    bool neverAgain() const;
    QCheckBox* neverAgainButton() const { return mNeverAgainButton; }

public slots:
    void onOK();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* mIcon;
    QLabel* mMessage;
    QCheckBox* mNeverAgainButton;
};
