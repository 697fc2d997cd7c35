#pragma once

#include <QImage>
#include <QVariantMap>
#include <QPainterPath>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QTextDocument>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/config/QNBGamePadActionTarget.h"
#include "app/screen/QNBKeyEvent.h"

class AIIComputer;
class AIIStream;
class AIIVideoInfo;
class AppleIIScreenSpeaker;
class QNBDocument;
class QNBMainwindowController;
class QTimer;
class ReelwrightError;
class ReelwrightFragmentProvider;
class ReelwrightImage;
class ScreenIndicator;
struct ReelwrightSize;
class ScreenViewLink;
// A language's keyboard table (app/international/QNBInternational.h).
using QNBKeyboardTranslationTable = QVariantMap;

// The machine window's content: the emulated screen, and the keyboard and game-port input
// of the machine. It works in bounds units, not pixels: the machine picture is a 560 x 384
// area at (xOffset, yOffset) inside bounds of 572 x 396 or larger, with y growing upwards
// (machine rows count from the top); the drawing scales the bounds to the widget. Its input
// handlers ignore events while the document has no computer, while the machine is frozen
// and while the inspector holds it in a break. Main thread unless said.
//
// The class is split by concern: the display here and in AppleIIScreenView.cpp, the
// keyboard in AppleIIScreenViewKeyboard.cpp, the game port in
// AppleIIScreenViewGameControls.cpp, the emulated mouse in AppleIIScreenViewMouse.cpp,
// screen text, the clipboard, pictures and speech in AppleIIScreenViewText.cpp.
class AppleIIScreenView : public QWidget, public IGamePadActionTarget {
    Q_OBJECT

public:
    static constexpr double kNormalizedWidth = 572;
    static constexpr double kNormalizedHeight = 396;
    static constexpr int kScreenWidth = 560;
    static constexpr int kScreenHeight = 384;
    static constexpr int kChangedRectCount = 30;
    // Scan lines: a dark line over every second row, slightly thinner than a row.
    static constexpr double kScanLineWidth = 0.67f;

    explicit AppleIIScreenView(QWidget* parent = nullptr);
    ~AppleIIScreenView() override;

    // ---- document and window ----
    void setDocument(QNBDocument* document) { mDocument = document; }
    QNBDocument* document() const { return mDocument; }
    // The window is loaded: its content takes the picture's shape, and the view starts to
    // observe the window, the machine's notifications and the user defaults.
    void windowControllerDidLoadNib(QNBMainwindowController& controller);

    // ---- geometry, in bounds units ----
    QSizeF boundsSize() const { return mBoundsSize; }
    // Bounds of that size from the origin; the whole view is redrawn.
    void setBoundsSize(QSizeF size);
    int xOffset() const { return mXOffset; }
    int yOffset() const { return mYOffset; }
    QRectF appleIIScreenArea() const { return mAppleIIScreenArea; }
    // A machine rectangle (pixels, y downwards from the top row) as the view rectangle that
    // covers it, half a unit larger on every side.
    QRectF AII2View(const QRectF& machineRect) const;
    // The content area changed: the bounds grow on the longer side so that the picture
    // keeps its shape, centred.
    void fitInContentViewRect(const QRectF& rect);
    bool inFullScreenMode() const;
    const QPainterPath& scanLinesPath() const { return mScanLinesPath; }
    // A rectangle in bounds units as widget pixels.
    QRectF viewToWidget(const QRectF& rect) const;

    // ---- frames ----
    // The link the video implementer reaches the view through.
    std::shared_ptr<ScreenViewLink> videoLink() const { return mVideoLink; }
    // Video frame thread: copies what changed into the picture and queues the redrawing
    // of the changed areas. Frames that arrive before the main thread has redrawn share
    // one redrawing, each tile's area the union of theirs.
    void appleIIScreenUpdate(const AIIVideoInfo* frame);
    // Any thread: the screen is blank until the next frame.
    void clearScreen();
    // A copy of the latest picture (RGBX8888, 560 x 384), null before the first frame.
    QImage copyScreenBitmap() const;
    bool screenIsEmpty() const;

    // ---- movie frames (AppleIIScreenViewMovie.cpp) ----
    // A movie frame is the picture inside a black border this wide: 568 x 392 pixels.
    static constexpr int kMovieBorder = 4;
    static constexpr int kMovieFrameWidth = kScreenWidth + 2 * kMovieBorder;
    static constexpr int kMovieFrameHeight = kScreenHeight + 2 * kMovieBorder;
    // The recorder's delegate for this view (main thread). A recorder may outlive the view:
    // once the view has gone it gives no frames.
    std::shared_ptr<ReelwrightFragmentProvider> movieFrameProvider();
    // Any thread: the movie frame's fixed size.
    ReelwrightSize movieFrameSize() const;
    // Any thread: the latest picture in its border, null before the first frame.
    std::shared_ptr<const ReelwrightImage> nextFrame() const;
    // Any thread: copies the latest picture's pixels into a movie frame's inner area under
    // the draw lock, as they are (see MovieFramePixels); false before the first frame.
    bool copyScreenIntoMovieFrame(ReelwrightImage& frame) const;
    // The copied pixels of a frame as the recorder takes them, outside the draw lock.
    static void MovieFramePixels(ReelwrightImage& frame);
    // The recorder cancelled the movie (main thread): the document hears it.
    void errorWhileRecording(const ReelwrightError& error);

    // ---- display state and indicators ----
    void setShowScanlines(bool show);
    bool showScanlines() const { return mShowScanlines; }
    // Counts the lit drive lights among the devices view's children (IDriveAccessLight)
    // and follows their changes from then on.
    void observeDeviceViews(QWidget* devicesView);
    int ioActivity() const { return mIOActivity; }
    void onFreeze();
    void onUnfreeze();
    bool mustShowPaused() const;
    bool isPauseIndicatorShown() const;
    void showPausedIndicator();
    void hidePausedIndicator();
    void onBreak();
    void onResume();
    void positionBreakView();
    bool isBreakIndicatorShown() const;
    // The paused indicator's geometry in widget pixels (centred, tilted).
    QRect pausedIndicatorGeometry() const;

    // ---- the view's block in the saved machine state ----
    static constexpr int32_t kStateVersion = 2;
    bool SerializeStateToStream(AIIStream& stream);
    // Versions 1 and 2; anything else, or a short block, gives false (the fields read
    // until then keep their new values).
    bool DeserializeStateFromStream(AIIStream& stream);

    // ---- keyboard ----
    void keyDown(const QNBKeyEvent& event);
    void keyUp(const QNBKeyEvent& event);
    // A modifier changed; the event carries the flags now held.
    void flagsChanged(const QNBKeyEvent& event);
    // Key equivalents (Ctrl or Command held), before menus; true when the machine took it.
    bool performKeyEquivalent(const QNBKeyEvent& event);
    void updateKeyState(const QNBKeyEvent& event);
    void translateAndEnterUnicode(char16_t character, const QNBKeyEvent* event);
    void insertText(const std::u16string& text);
    // The window stopped being active: every modifier-driven input is released.
    void onWindowLostKeyStatus();
    int numKeysDown() const { return mNumKeysDown; }

    // ---- game port ----
    // Paddles follow the host mouse inside an aperture centred on the pointer, smaller
    // than the view by the configuration's acceleration (percent).
    void setGameIOByMouseEnable(bool on);
    bool gameIOByMouseEnabled() const { return mGameIOByMouseEnabled; }
    QRectF gameAperture() const { return mGameAperture; }
    // A pointer position in bounds units sets the mouse-driven axes; the aperture is
    // dragged along so that the pointer stays inside it.
    void setAnalogGameValues(QPointF point);
    // Presses or releases the push buttons wired to those sources (bits 1 left and 2 right
    // mouse button, 4 Control, 8 Option, 16 Command); a button is released only when none
    // of its sources is still held.
    void SetPBValues(bool pressed, int32_t sources);
    // Records which of the Control, Option and Command sources the flags hold.
    void updateTriggerState(uint32_t modifierFlags);
    uint32_t pbTriggersState() const { return mPBTriggersState; }
    // The host's mouse buttons: the emulated mouse's while the machine has it switched on,
    // else push-button sources.
    void mouseDown();
    void mouseUp();
    void rightMouseDown();
    void rightMouseUp();
    bool useArrowKeysForGameControl() const;
    bool mustUseGamePad() const;
    // The arrow keys as the joystick: a key event sets one axis at once, the poll (every
    // 0.05 s while a machine exists) sets both from the keys held now.
    void handleArrowKeyDownForGameControl(char16_t character);
    void handleArrowKeyUpForGameControl(char16_t character);
    void onArrowsAsJoystickTimer();
    bool arrowsAsJoystickTimerRunning() const;
    // Game-pad actions of the game-control manager, while this window is active.
    void newGamePadAnalogValue(const QNBGamePadActionSender& sender) override;
    void newGamePadButtonValue(const QNBGamePadActionSender& sender) override;
    // The pause actions belong to the document's freeze commands.
    void onPauseResume(const QNBGamePadActionSender& sender) override;
    void onPauseAndConfigure(const QNBGamePadActionSender& sender) override;

    // ---- emulated mouse (any thread unless said) ----
    enum MouseStatus : int32_t { kMouseOff = 0, kMouseSwitchingOn = 1, kMouseOn = 2, kMouseSwitchingOff = 3 };
    // The card switches its mouse on or off; the window's part follows on the main thread.
    void SwitchMouseOn(bool on);
    // The card's clamping area (x, y, width, height) in card units; ignored in relative mode.
    void SetMouseBounds(const QRectF& bounds);
    QRectF mouseBounds() const;
    int32_t mouseStatus() const;
    bool IsMouseSwitchedOn() const;
    bool mouseRelativeMode() const;
    void SetRelativeMouseMode(bool relative);
    // The program moved its mouse (card units): the host pointer follows on the main thread.
    // False while the mouse is off, the application inactive, Command held, the pointer
    // outside the view, or the bounds empty.
    bool SetMousePosition(QPointF position);
    // Main thread: the host pointer to a point of the screen area (560 x 384, y upwards).
    bool SetMousePositionToNormalizedCoords(QPointF point);
    // Main thread.
    void adjustUIToMouseStatus();
    void syncAppleIIMousePos();
    // A point in bounds units as the card's absolute position.
    void feedMouseValues(QPointF point);
    // A pointer movement: the position in bounds units and the movement in window pixels
    // (y downwards).
    void mouseMoved(QPointF point, QPointF movement);
    // The pointer left the tracking area (the screen area inset by 20 units).
    void mouseExited();
    std::optional<QRectF> trackingRect() const { return mTrackingRectValid ? std::optional(mTrackingRect) : std::nullopt; }
    // Bounds units to global (desktop) pixels and back, on the main thread.
    QPointF transformToDesktop(QPointF point) const;
    QPointF desktopToBounds(QPointF global) const;

    // ---- screen text, clipboard and pictures ----
    // The machine's text rows as Unicode through the language's table, one per row;
    // trailing spaces stripped, and rows left empty omitted, on request.
    static std::vector<std::u16string> screenTextLinesFor(AIIComputer* computer, bool strip, bool omit,
                                                          const QNBKeyboardTranslationTable* table);
    // The lines each followed by a line feed.
    static std::u16string makeScreenTextFor(AIIComputer* computer, bool strip, bool omit,
                                            const QNBKeyboardTranslationTable* table);
    // The plain screen text as RTF in the screen's monospaced face at 11 points.
    static std::string makeAttributedScreenTextFor(AIIComputer* computer, bool strip, bool omit,
                                                   const QNBKeyboardTranslationTable* table);
    static std::vector<std::u16string> convertScreenTextToUnicode(const std::vector<std::string>& lines,
                                                                  const QNBKeyboardTranslationTable* table);
    bool canPaste() const;
    bool canCopy() const;
    bool canCopyAsText() const;
    bool canSpeakScreen() const;
    bool canStopSpeaking() const;
    // A pasted text is still being typed.
    bool canStopPasting() const;
    // The edit commands of the window (its menu items are the shell's).
    void paste();
    // The rest of the pasted text goes (Escape does the same).
    void stopPasting();
    void copy();
    void OnCopyAsText();
    // Asks for a file (a sheet on the window) and writes the picture there as TIFF.
    void onExportScreenPicture();
    // tag 1: the lines new since the last reading; tag 2: the whole screen.
    void onSpeakScreenText(int tag);
    void onStopSpeakScreenText();
    // A copy of the picture, none while the screen is empty or before the first frame;
    // the same with the scan lines drawn over it when they are shown; as LZW TIFF.
    std::optional<QImage> copyOfScreen() const;
    std::optional<QImage> copyOfScreenAndScanlines() const;
    std::optional<QByteArray> getTIFFRepOfScreen() const;
    // Writes an exported picture atomically; false (and an alert over the machine's window)
    // when that fails. The suggested name counts the pictures written by every window.
    static bool writeExportedPicture(QWidget* window, const QByteArray& tiff, const QString& path);
    static QString suggestedExportName();
    AppleIIScreenSpeaker& screenSpeaker() { return *mScreenSpeaker; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Whether input reaches the machine: a computer exists, it is not frozen, no break.
    bool machineTakesInput() const;
    AIIComputer* computer() const;
    // Modifier keys come here rather than to keyDown and keyUp.
    bool handleModifierKey(QKeyEvent* event, bool pressed);
    // Whether the key belongs to the view rather than to a menu shortcut.
    bool claimsShortcut(const QNBKeyEvent& event) const;
    // Beeps when a key typed ahead of the program was lost to the machine's full queue.
    void beepIfKeyLost();

    void CreateScanLinesPath();
    bool mustDrawRect(const QRectF& part, const QRegion& updateRegion) const;
    void drawBorder(QPainter& painter, const QRegion& updateRegion);
    void drawIOActivity(QPainter& painter, const QRegion& updateRegion);
    void drawInactiveText(QPainter& painter, const QRegion& updateRegion);
    void drawScanlines(QPainter& painter, const QRegion& updateRegion);
    // Main thread: redraws the areas that frames changed since the last call.
    void invalidatePendingAreas();
    void onIOActivity(bool lit);
    int countLitDriveLights(QWidget* devicesView) const;
    void stopObservingDriveLights();
    void onPrefsChanged();
    // Bounds units (y upwards) to widget pixels.
    QTransform boundsToWidget() const;
    // The host pointer now, in bounds units.
    QPointF pointerInBounds() const;
    void onMachineCreated();
    void onMachineAboutToBeDestroyed();
    // The host keys held now that the arrow-key poll reads.
    void noteArrowKey(int qtKey, bool pressed);
    // The aperture's size for the configuration's acceleration and the bounds now; needs
    // the document's configuration.
    QSizeF gameApertureSize() const;
    // A new aperture of that size centred on the point, pushed inside the bounds.
    void placeGameAperture(QPointF point);
    // The host pointer moved while the paddles may follow it.
    void pointerMovedForGameIO(QPointF point);
    // The cursor rectangle and tracking area of the emulated mouse.
    void resetCursorRects();
    void GetRidOfTrackRect();
    void updateCursor(QPointF point);
    // Mouse button 0 (left) or 1 (right) went down or up.
    void mouseButtonChanged(int button, bool down);
    // The value of an up or down arrow for axis 1, as the vertical inversion has it.
    double upArrowValue() const;
    double downArrowValue() const;

    QNBDocument* mDocument = nullptr;
    std::shared_ptr<ScreenViewLink> mVideoLink;
    std::shared_ptr<ReelwrightFragmentProvider> mMovieFrameProvider;

    // Geometry.
    QSizeF mBoundsSize{kNormalizedWidth, kNormalizedHeight};
    int mXOffset = 6;
    int mYOffset = 6;
    QRectF mAppleIIScreenArea{6, 6, kScreenWidth, kScreenHeight};
    QPainterPath mScanLinesPath;
    bool mShowScanlines = false;

    // The picture, shared with the video frame thread under mDrawMutex (not recursive).
    mutable std::mutex mDrawMutex;
    std::vector<uint8_t> mBitmapBytes;
    QImage mCurrentBitmap; // over mBitmapBytes
    bool mScreenIsEmpty = false;
    // Areas changed by frames and not yet redrawn, one per tile (machine pixels).
    std::array<QRect, kChangedRectCount> mPendingAreas;
    bool mAreasPending = false;

    // Indicators and the drawing without a machine.
    int mIOActivity = 0;
    QPointer<QWidget> mObservedDevicesView;
    std::vector<uint64_t> mDriveLightObservers;
    ScreenIndicator* mPausedView = nullptr;
    ScreenIndicator* mBreakView = nullptr;
    std::unique_ptr<QTextDocument> mInactiveText;
    std::vector<uint64_t> mObservers;

    // Keyboard.
    int mNumKeysDown = 0;
    bool mCursorHiddenByTyping = false;
    // The key event being handled, for the text it types (insertText).
    const QNBKeyEvent* mCurrentKeyEvent = nullptr;

    // Game port.
    uint32_t mPBTriggersState = 0;
    bool mGameIOByMouseEnabled = false;
    QRectF mGameAperture;
    bool mLeftArrowDown = false;
    bool mRightArrowDown = false;
    bool mUpArrowDown = false;
    bool mDownArrowDown = false;
    QTimer* mArrowsAsJoystickTimer = nullptr;
    // The arrow keys physically held (bits: left, right, up, down), the poll's key map.
    unsigned mHeldArrowKeys = 0;

    // Emulated mouse: status, bounds and mode are shared with the processor thread under
    // mMouseStatusLock; what that thread needs of the window is kept in atomics by the main
    // thread, so that it never waits for it.
    mutable std::recursive_mutex mMouseStatusLock;
    int32_t mMouseStatus = kMouseOff;
    QRectF mMouseBounds;
    bool mMouseRelativeMode = false;
    std::atomic<bool> mApplicationActive{false};
    std::atomic<bool> mCommandHeld{false};
    std::atomic<bool> mPointerInsideView{false};
    bool mMouseEscapeFlag = false;
    bool mIgnoreNextMouseMoved = false;
    QRectF mTrackingRect;
    bool mTrackingRectValid = false;
    bool mCursorHiddenByMouse = false;
    std::optional<QPointF> mLastGlobalPointer;

    // Speech.
    std::unique_ptr<AppleIIScreenSpeaker> mScreenSpeaker;
};
