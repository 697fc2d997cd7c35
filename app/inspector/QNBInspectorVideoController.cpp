#include "app/inspector/QNBInspectorVideoController.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cstring>
#include <optional>

#include "app/international/CharacterSetPicture.h"
#include "app/international/QNBInternational.h"
#include "app/config/QNBConfigEnvironment.h"
#include "app/configuration/QNBConfiguration.h"
#include "app/inspector/IInspectorDocument.h"
#include "app/inspector/QNBInspectorController.h"
#include "core/AIIComputer.h"
#include "core/AIIInspector.h"
#include "core/AIIPrefs.h"
#include "core/AIIVideoInfo.h"
#include "platform/LocalizedQString.h"
#include "platform/LocalizedStrings.h"
#include "platform/TextFormat.h"

namespace {

enum ScreenModeTag { kTextTag = 0, kLowResolutionTag = 1, kHighResolutionTag = 2 };
enum ScreenMode { kText = 0, kLowResolution = 1, kHighResolution = 2, kMixedLowResolution = 3, kMixedHighResolution = 4 };
// The language whose picture stands in for a missing one.
constexpr int kFallbackCharacterSet = 1;

// The picture of a character set by number, or by name for a custom one; none when there is
// no such file or it is no usable picture.
std::optional<QImage> CharacterSetPicture(int number, const std::string& name)
{
    QNBInternational& languages = QNBConfigEnvironment::International();
    const std::optional<std::string> file = number == kCustomLanguageNumber
                                                ? languages.characterSetFileForLanguageName(name)
                                                : languages.characterSetFileForLanguageNo(number);
    if (!file)
        return std::nullopt;
    std::optional<QImage> picture = ReadCharacterSetPicture(*file);
    if (!picture || picture->isNull())
        return std::nullopt;
    return picture;
}

} // namespace

// ---- life ----------------------------------------------------------------------------------

std::unique_ptr<QNBInspectorVideoController> QNBInspectorVideoController::videoControllerForInspectorController(
    QNBInspectorController* inspectorController)
{
    return std::make_unique<QNBInspectorVideoController>(inspectorController);
}

QNBInspectorVideoController::QNBInspectorVideoController(QNBInspectorController* inspectorController)
    : mInspectorController(inspectorController)
{
}

QNBInspectorVideoController::~QNBInspectorVideoController() = default;

// ---- the window ------------------------------------------------------------------------------

QWidget* QNBInspectorVideoController::window()
{
    if (!mWindow)
        windowDidLoad();
    return mWindow.get();
}

const QNBInspectorVideoController::Outlets& QNBInspectorVideoController::outlets()
{
    window();
    return mOutlets;
}

void QNBInspectorVideoController::showVideoInspector()
{
    QWidget* shown = window();
    shown->show();
    shown->raise();
    shown->activateWindow();
}

void QNBInspectorVideoController::windowDidLoad()
{
    mWindow = std::make_unique<QWidget>(nullptr, Qt::Window);
    mNIBWindowTitle = LocalizedText("VideoInspectorWindowTitle");
    Outlets& o = mOutlets;
    auto* layout = new QHBoxLayout(mWindow.get());

    o.screen = new QLabel;
    o.screen->setFixedSize(AIIVideoInfo::kWidth, AIIVideoInfo::kHeight);
    o.screen->setAutoFillBackground(true);
    QPalette black = o.screen->palette();
    black.setColor(QPalette::Window, Qt::black);
    o.screen->setPalette(black);
    layout->addWidget(o.screen);

    auto* controls = new QVBoxLayout;
    auto* modes = new QGroupBox;
    auto* modeLayout = new QVBoxLayout(modes);
    o.text = new QRadioButton(LocalizedQText("VideoInspectorTextMode"));
    o.lowResolution = new QRadioButton(LocalizedQText("VideoInspectorLowResolutionMode"));
    o.highResolution = new QRadioButton(LocalizedQText("VideoInspectorHighResolutionMode"));
    o.screenMode = new QButtonGroup(mWindow.get());
    o.screenMode->addButton(o.text, kTextTag);
    o.screenMode->addButton(o.lowResolution, kLowResolutionTag);
    o.screenMode->addButton(o.highResolution, kHighResolutionTag);
    for (QRadioButton* button : {o.text, o.lowResolution, o.highResolution})
        modeLayout->addWidget(button);
    o.text->setChecked(true);
    controls->addWidget(modes);

    o.mixWithText = new QCheckBox(LocalizedQText("VideoInspectorMixWithText"));
    o.columns80 = new QCheckBox(LocalizedQText("VideoInspector80Columns"));
    o.alternateCharset = new QCheckBox(LocalizedQText("VideoInspectorAlternateCharset"));
    o.doubleResolution = new QCheckBox(LocalizedQText("VideoInspectorDoubleResolution"));
    for (QCheckBox* box : {o.mixWithText, o.columns80, o.alternateCharset, o.doubleResolution})
        controls->addWidget(box);

    auto* pages = new QGroupBox;
    auto* pageLayout = new QVBoxLayout(pages);
    o.page1 = new QRadioButton(LocalizedQText("VideoInspectorPage1"));
    o.page2 = new QRadioButton(LocalizedQText("VideoInspectorPage2"));
    o.videoSource = new QButtonGroup(mWindow.get());
    o.videoSource->addButton(o.page1, 0);
    o.videoSource->addButton(o.page2, 1);
    pageLayout->addWidget(o.page1);
    pageLayout->addWidget(o.page2);
    o.page1->setChecked(true);
    controls->addWidget(pages);

    controls->addStretch();
    o.showActualValues = new QPushButton(LocalizedQText("VideoInspectorShowActualValues"));
    controls->addWidget(o.showActualValues);
    layout->addLayout(controls);

    for (QCheckBox* box : {o.mixWithText, o.columns80, o.alternateCharset, o.doubleResolution})
        connect(box, &QCheckBox::clicked, this, &QNBInspectorVideoController::onModeControl);
    connect(o.screenMode, &QButtonGroup::idClicked, this, &QNBInspectorVideoController::onModeControl);
    connect(o.videoSource, &QButtonGroup::idClicked, this, &QNBInspectorVideoController::onModeControl);
    connect(o.showActualValues, &QPushButton::clicked, this, &QNBInspectorVideoController::onShowActualValues);

    mWindow->setWindowTitle(QString::fromStdString(makeWindowTitle()));
    mWindow->setFixedSize(mWindow->sizeHint());
    if (isInBreak())
        setUIInBreakMode();
    else
        setUIInRunMode();
}

std::string QNBInspectorVideoController::makeWindowTitle() const
{
    return Format("%@ - %@", mNIBWindowTitle, mInspectorController->document()->displayName());
}

void QNBInspectorVideoController::documentNameChanged()
{
    if (mWindow)
        mWindow->setWindowTitle(QString::fromStdString(makeWindowTitle()));
}

bool QNBInspectorVideoController::isInBreak() const
{
    return mInspectorController && mInspectorController->mInspector() &&
           mInspectorController->mInspector()->IsInBreak();
}

// ---- break and run ------------------------------------------------------------------------

void QNBInspectorVideoController::setUIInBreakMode()
{
    if (!mWindow)
        return;
    mOutlets.screen->setPixmap(QPixmap::fromImage(mCurrentImage));
    setUIElementsToCurrentValues();
    enableDisable();
    showRenderedScreen();
}

void QNBInspectorVideoController::setUIInRunMode()
{
    if (!mWindow)
        return;
    const Outlets& o = mOutlets;
    for (QWidget* control : std::initializer_list<QWidget*>{
             o.columns80, o.alternateCharset, o.doubleResolution, o.mixWithText, o.showActualValues, o.text,
             o.lowResolution, o.highResolution, o.page1, o.page2})
        control->setEnabled(false);
    o.screen->clear();
}

void QNBInspectorVideoController::onModeControl()
{
    enableDisable();
    showRenderedScreen();
    mOutlets.showActualValues->setEnabled(true);
}

void QNBInspectorVideoController::onShowActualValues()
{
    setUIElementsToCurrentValues();
    enableDisable();
    showRenderedScreen();
}

void QNBInspectorVideoController::setUIElementsToCurrentValues()
{
    AIIInspector* inspector = mInspectorController->mInspector();
    if (!inspector)
        return;
    VideoSettings state;
    inspector->GetVideoState(&state);
    const Outlets& o = mOutlets;
    switch (state.mode) {
    case kText:
    case kLowResolution:
    case kHighResolution:
        o.screenMode->button(state.mode)->setChecked(true);
        o.mixWithText->setChecked(false);
        break;
    case kMixedLowResolution:
    case kMixedHighResolution:
        o.screenMode->button(state.mode - 2)->setChecked(true);
        o.mixWithText->setChecked(true);
        break;
    default:
        break;
    }
    o.columns80->setChecked(state.columns80);
    o.alternateCharset->setChecked(state.alternateCharSet);
    o.doubleResolution->setChecked(state.columns80 && !state.annunciator3);
    if (QAbstractButton* page = o.videoSource->button(int(state.page) - 1))
        page->setChecked(true);
    // The controls now show what the machine shows.
    o.showActualValues->setEnabled(false);
}

void QNBInspectorVideoController::enableDisable()
{
    AIIInspector* inspector = mInspectorController->mInspector();
    const bool iie = inspector && inspector->GetComputerType() == AIIPrefs::kModelIIe;
    const Outlets& o = mOutlets;
    const int tag = o.screenMode->checkedId();
    const bool graphics = tag == kLowResolutionTag || tag == kHighResolutionTag;
    const bool textShown = tag == kTextTag || o.mixWithText->isChecked();
    for (QWidget* control : std::initializer_list<QWidget*>{o.text, o.lowResolution, o.highResolution, o.page1, o.page2})
        control->setEnabled(true);
    o.mixWithText->setEnabled(graphics);
    o.doubleResolution->setEnabled(graphics && iie);
    o.alternateCharset->setEnabled(iie && textShown);
    if (graphics) {
        // Double resolution needs the 80-column card's memory, and its text is in 80
        // columns too (Apple IIe Technical Reference, chapter 2).
        if (o.doubleResolution->isChecked()) {
            if (textShown)
                o.columns80->setChecked(true);
            o.columns80->setEnabled(false);
        } else {
            o.columns80->setEnabled(iie && textShown);
        }
    } else {
        o.columns80->setEnabled(iie);
        o.doubleResolution->setChecked(false);
    }
}

VideoSettings QNBInspectorVideoController::settingsFromUI() const
{
    const Outlets& o = mOutlets;
    VideoSettings settings;
    const bool mix = o.mixWithText->isChecked();
    switch (o.screenMode->checkedId()) {
    case kLowResolutionTag:
        settings.mode = mix ? kMixedLowResolution : kLowResolution;
        break;
    case kHighResolutionTag:
        settings.mode = mix ? kMixedHighResolution : kHighResolution;
        break;
    default:
        settings.mode = kText;
        break;
    }
    settings.page = uint32_t(o.videoSource->checkedId() + 1);
    settings.annunciator3 = !o.doubleResolution->isChecked();
    settings.columns80 = o.columns80->isChecked() || o.doubleResolution->isChecked();
    settings.alternateCharSet = o.alternateCharset->isChecked();
    return settings;
}

void QNBInspectorVideoController::showRenderedScreen()
{
    if (!isInBreak())
        return;
    AIIInspector* inspector = mInspectorController->mInspector();
    IInspectorDocument* document = mInspectorController->document();
    const VideoSettings settings = settingsFromUI();
    AIIComputer* computer = document->computer();
    const bool monochrome = computer && computer->IsMonochromeMonitor();
    const QNBConfiguration* configuration = document->configuration();
    std::string name;
    int number = configuration ? configuration->GetCurrentCharSet(&name) : kFallbackCharacterSet;
    const AIIRGBValue phosphor = configuration ? configuration->GetPhosphorColor() : AIIRGBValue{};

    std::optional<QImage> picture = CharacterSetPicture(number, name);
    if (!picture) {
        number = kFallbackCharacterSet;
        picture = CharacterSetPicture(number, {});
    }
    // Without even that the window keeps the picture it has.
    if (!picture)
        return;
    std::unique_ptr<AIIVideoInfo> frame =
        inspector->RenderScreen(settings, monochrome, number, picture->constBits(), int(picture->bytesPerLine()),
                                picture->height(), picture->depth(), phosphor);
    if (!frame)
        return;
    QImage image(frame->GetWidth(), frame->GetHeight(),
                 frame->HasAlpha() ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
    const int rowBytes = std::min(int(image.bytesPerLine()), frame->GetBytesPerRow());
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(image.scanLine(y), frame->GetPixels() + size_t(y) * size_t(frame->GetBytesPerRow()), size_t(rowBytes));
    mCurrentImage = image;
    mOutlets.screen->setPixmap(QPixmap::fromImage(mCurrentImage));
}
