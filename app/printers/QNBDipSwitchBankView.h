#pragma once

#include <QString>
#include <QWidget>

#include <vector>

// A bank of DIP switches as the settings dialogs draw it: a red housing with its caption,
// one slot per switch with the lever up when the switch is on, numbered from 1 below.
class QNBDipSwitchBankView : public QWidget {
public:
    QNBDipSwitchBankView(const QString& caption, int switches, QWidget* parent = nullptr);

    // Entry n-1 is switch n; missing entries are off.
    void Show(const std::vector<bool>& on);
    const std::vector<bool>& Shown() const { return mOn; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int kSwitchWidth = 20;
    static constexpr int kMargin = 6;
    const QString mCaption;
    std::vector<bool> mOn;
};
