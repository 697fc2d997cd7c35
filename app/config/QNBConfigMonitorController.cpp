#include "app/config/QNBConfigMonitorController.h"

#include <QButtonGroup>

#include "app/config/QNBConfigPicture.h"
#include "app/config/QNBConfigurationPanelController.h"
#include "app/configuration/QNBConfiguration.h"
#include "platform/AppFolders.h"
#include "platform/TextFormat.h"
#include "ui_QNBConfigMonitorController.h"

namespace {

constexpr int kColor = 0;
constexpr int kMonochrome = 1;
// The frame rates the video generator offers.
constexpr unsigned kScanFrequencies[] = {10, 15, 20, 30, 60};

uint8_t ColorByte(float component) { return uint8_t(component * 255.0f + 0.5f); }

} // namespace

QNBConfigMonitorController::QNBConfigMonitorController(QNBConfiguration& configuration,
                                                       QNBConfigurationPanelController& mainController, int, int)
    : QNBConfigEditor(configuration, mainController), mUi(std::make_unique<Ui::ConfigMonitor>())
{
    mUi->setupUi(mView);
    mDisplay = new QButtonGroup(mView);
    mDisplay->addButton(mUi->mColorButton, kColor);
    mDisplay->addButton(mUi->mMonochromeButton, kMonochrome);
    for (unsigned hertz : kScanFrequencies)
        mUi->mScanFreq->addItem(QString("%1 Hz").arg(hertz), hertz);

    const bool color = mConfiguration.GetMonitorColor() == 0;
    mDisplay->button(color ? kColor : kMonochrome)->setChecked(true);
    mUi->mPhosphorColor->setEnabled(!color);
    const AIIRGBValue phosphor = mConfiguration.GetPhosphorColor();
    mUi->mPhosphorColor->setColor(QColor::fromRgbF(phosphor.r / 255.0f, phosphor.g / 255.0f, phosphor.b / 255.0f, 1.0f));
    mUi->mScanLinesButton->setChecked(mConfiguration.GetShowScanlines());
    updatePreview(color);
    mLastScanFreqChoice = mConfiguration.GetVideoScanFreq();
    mUi->mScanFreq->setCurrentIndex(mUi->mScanFreq->findData(mLastScanFreqChoice));

    connect(mDisplay, &QButtonGroup::idClicked, this, [this](int id) {
        mUi->mPhosphorColor->setEnabled(id == kMonochrome);
        updatePreview(id == kColor);
    });
    connect(mUi->mScanLinesButton, &QCheckBox::clicked, this, [this] { updatePreview(colorSelected()); });
    connect(mUi->mPhosphorColor, &QNBConfigColorWell::colorChanged, this, [this] {
        if (!colorSelected())
            updatePreview(false);
    });
    connect(mUi->mScanFreq, &QComboBox::activated, this, [this](int index) { onScanFreq(index); });
}

QNBConfigMonitorController::~QNBConfigMonitorController() = default;

bool QNBConfigMonitorController::colorSelected() const { return mDisplay->checkedId() == kColor; }

QImage QNBConfigMonitorController::ColoredMonochromePreview(const QImage& grey, const QColor& phosphor)
{
    const QImage source = grey.convertToFormat(QImage::Format_Grayscale8);
    QImage colored(source.size(), QImage::Format_RGB32);
    for (int y = 0; y < source.height(); ++y) {
        const uchar* in = source.constScanLine(y);
        auto* out = reinterpret_cast<QRgb*>(colored.scanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            const double level = in[x] / 255.0;
            out[x] = qRgb(int(phosphor.redF() * level * 255.0 + 0.5), int(phosphor.greenF() * level * 255.0 + 0.5),
                          int(phosphor.blueF() * level * 255.0 + 0.5));
        }
    }
    return colored;
}

void QNBConfigMonitorController::updatePreview(bool color)
{
    const int colorFlag = color ? 1 : 0;
    const std::string name = Format("Preview%d%d%d", colorFlag, colorFlag, mUi->mScanLinesButton->isChecked() ? 1 : 0);
    if (color) {
        mUi->mPreview->setPixmap(QNBConfigPicture(name + ".png"));
        return;
    }
    const QImage grey(QString::fromStdString(AppFolders::ResourcePath(name + ".tiff")));
    if (grey.isNull())
        mUi->mPreview->clear();
    else
        mUi->mPreview->setPixmap(QPixmap::fromImage(ColoredMonochromePreview(grey, mUi->mPhosphorColor->color())));
}

void QNBConfigMonitorController::onScanFreq(int index)
{
    const unsigned hertz = mUi->mScanFreq->itemData(index).toUInt();
    mMainController.applyChoiceRule(mLastScanFreqChoice, hertz, unsigned(mConfiguration.GetVideoScanFreq()));
    mLastScanFreqChoice = hertz;
}

std::unique_ptr<QNBConfigurableItem> QNBConfigMonitorController::commitConfiguration()
{
    mConfiguration.SetMonitorColor(colorSelected() ? 0 : 1);
    const QColor phosphor = mUi->mPhosphorColor->color();
    mConfiguration.SetPhosphorColor(
        {ColorByte(float(phosphor.redF())), ColorByte(float(phosphor.greenF())), ColorByte(float(phosphor.blueF())), 255});
    mConfiguration.SetShowScanlines(mUi->mScanLinesButton->isChecked());
    if (mUi->mScanFreq->currentIndex() >= 0)
        mConfiguration.SetVideoScanFreq(mUi->mScanFreq->currentData().toUInt());
    return nullptr;
}
