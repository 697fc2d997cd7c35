#pragma once

#include <QColor>
#include <QImage>

#include <memory>

#include "app/config/QNBConfigUIProtocol.h"

class QButtonGroup;
namespace Ui {
class ConfigMonitor;
}

// The monitor editor: colour or monochrome display with its phosphor colour, scan lines,
// and the frame rate (which needs a rebuilt machine), with a preview of the display.
class QNBConfigMonitorController : public QNBConfigEditor {
public:
    QNBConfigMonitorController(QNBConfiguration& configuration, QNBConfigurationPanelController& mainController,
                               int slot, int connection);
    ~QNBConfigMonitorController() override;

    std::unique_ptr<QNBConfigurableItem> commitConfiguration() override;

    // A grey picture lit in the phosphor colour: black stays black, white becomes the
    // phosphor colour and grey the colour dimmed in proportion.
    static QImage ColoredMonochromePreview(const QImage& grey, const QColor& phosphor);

private:
    void updatePreview(bool color);
    bool colorSelected() const;
    void onScanFreq(int index);

    std::unique_ptr<Ui::ConfigMonitor> mUi;
    QButtonGroup* mDisplay;
    unsigned mLastScanFreqChoice = 0;
};
