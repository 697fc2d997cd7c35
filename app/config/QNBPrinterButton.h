#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/config/QNBDeviceButton.h"

class QNBNotificationQueue;
class QNBPrinter;
struct Notification;

// The drawer's button of a printer (text printer, Epson FX-80 or ImageWriter II): on line,
// off line, or printing, when the icon blinks, each with a clipboard variant while the
// printer prints to the clipboard. A click takes the printer on or off line; a plain click
// that takes it off line also shows what it printed (an Alt-click does not).
// Printed characters are told on the card's output thread and only stamp the time; state
// and clipboard changes may come from an emulation thread too and are shown on the main
// thread. The drawer's timer calls OnBlinkTimer every blinkInterval seconds.
class QNBPrinterButton : public QNBDeviceButton {
    Q_OBJECT
public:
    enum ShowOnline : int32_t { kOffline = 0, kOnlineDark = 1, kOnline = 2 };
    using IconTable = std::array<std::array<const char*, 2>, 3>; // [mShowOnline][mShowClipboardIcon]
    static const IconTable kGenericIcons;
    static const IconTable kImageWriterIIIcons;
    // Microseconds of a clock that never goes back (tests set their own).
    using Clock = std::function<uint64_t()>;

    QNBPrinterButton(QNBPrinter* printer, int slot, int connection, QNBDocument* document, QWidget* parent = nullptr);
    ~QNBPrinterButton() override;

    static double blinkInterval() { return 0.75; }
    // A character this long ago or longer means the printer is idle.
    static constexpr uint64_t kIdleMicroseconds = 250000;

    void setClock(Clock clock);
    void setPrintActivityGoing(bool going);
    bool printActivityGoing() const;
    void OnBlinkTimer();
    void OnButtonClicked();
    int32_t showOnline() const { return mShowOnline; }
    int32_t showClipboardIcon() const { return mShowClipboardIcon; }
    QNBPrinter* printer() const { return mPrinter; }

    // The device block, then version 1.
    bool SerializeStateToStream(AIIStream& stream) override;
    bool DeserializeStateFromStream(AIIStream& stream) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void machineAboutToBeDestroyed() override;

private:
    struct Activity;

    void setUpPrinterIconsFor(QNBPrinter* printer);
    void OnPrinterState(const Notification& notification);
    void OnClipboardModeChanged(const Notification& notification);
    void showRow(int32_t row);
    void showOnlineToolTip(bool online);

    int32_t mShowOnline = kOffline;
    QNBPrinter* mPrinter;
    int32_t mSlot;
    std::shared_ptr<Activity> mActivity; // mLastCharTime, mPrintActivityGoing and their mutex
    bool mAltClick = false;
    int32_t mShowClipboardIcon = 0;
    const IconTable* mPrinterIcons = &kGenericIcons;
    std::shared_ptr<QNBNotificationQueue> mNotificationQueue;
    std::vector<uint64_t> mObservers;
};
