#pragma once

#include <QImage>
#include <QObject>

#include <memory>
#include <string>

#include "core/VideoSettings.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QNBInspectorController;
class QPushButton;
class QRadioButton;
class QWidget;

// The inspector's video window: while the machine stands in a break, the video memory as it
// would look in a display mode the user picks (text, low or high resolution, mixed or not,
// page 1 or 2, 80 columns, the alternate character set, double resolution), starting from
// the mode the machine shows. The machine renders the picture on a renderer of its own
// (AIIInspector::RenderScreen) with the configured character set and monitor, so the
// machine itself is not changed. Main thread only.
class QNBInspectorVideoController : public QObject {
    Q_OBJECT
public:
    struct Outlets {
        QCheckBox* columns80 = nullptr;
        QCheckBox* alternateCharset = nullptr;
        QCheckBox* doubleResolution = nullptr;
        QCheckBox* mixWithText = nullptr;
        QPushButton* showActualValues = nullptr;
        QButtonGroup* screenMode = nullptr; // ids: 0 text, 1 low, 2 high resolution
        QRadioButton* text = nullptr;
        QRadioButton* lowResolution = nullptr;
        QRadioButton* highResolution = nullptr;
        QButtonGroup* videoSource = nullptr; // ids: 0 page 1, 1 page 2
        QRadioButton* page1 = nullptr;
        QRadioButton* page2 = nullptr;
        QLabel* screen = nullptr;
    };

    static std::unique_ptr<QNBInspectorVideoController> videoControllerForInspectorController(
        QNBInspectorController* inspectorController);
    explicit QNBInspectorVideoController(QNBInspectorController* inspectorController);
    ~QNBInspectorVideoController() override;

    // ---- for the inspector controller
    void showVideoInspector();
    void setUIInBreakMode();
    void setUIInRunMode();
    void documentNameChanged();
    QWidget* window(); // loads it
    bool isWindowLoaded() const { return mWindow != nullptr; }
    const Outlets& outlets(); // loads the window

    bool isInBreak() const;
    // The settings the controls describe.
    VideoSettings settingsFromUI() const;
    // The last picture rendered (560 x 384), null before the first.
    const QImage& currentImage() const { return mCurrentImage; }

    // ---- the window's actions
    // Any of the mode controls changed.
    void onModeControl();
    void onShowActualValues();

private:
    void windowDidLoad();
    std::string makeWindowTitle() const;
    void setUIElementsToCurrentValues();
    void enableDisable();
    void showRenderedScreen();

    QNBInspectorController* mInspectorController; // owns this
    std::string mNIBWindowTitle;
    QImage mCurrentImage;
    std::unique_ptr<QWidget> mWindow;
    Outlets mOutlets;
};
