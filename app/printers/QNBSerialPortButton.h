#pragma once

#include <QAbstractButton>

#include <cstdint>
#include <memory>
#include <string>

#include "app/printers/QNBSerialPortButtonModel.h"

class QMenu;
class QAction;
struct Notification;

// What the status button needs of the machine document.
class IQNBSerialPortButtonDocument {
public:
    virtual ~IQNBSerialPortButtonDocument() = default;
    // Main thread. Stores the value under the key in the options of the slot's first
    // device entry of the document's configuration and marks the document changed, so
    // that the next machine built from it starts that way.
    virtual void setSerialLineOption(int slot, const std::string& key, bool value) = 0;
};

// The devices drawer's button of a Super Serial Card: seven lamps for the lines of the
// slot's connection, its name in the tool tip, and a menu that forces the input lines on
// and chooses between synchronous and asynchronous sending. It follows the slot's
// connection through "QNBSerialPortReplacedNotification" and lets go of it at
// "MachineAboutToBeDestroyedNotification" (both from the document). The drawer calls
// timeToUpdate every updateInterval seconds. Main thread only.
class QNBSerialPortButton : public QAbstractButton {
    Q_OBJECT
public:
    // documentSender: the sender the document posts its notifications with.
    QNBSerialPortButton(QNBSerialImplementer* connection, int slot, std::weak_ptr<IQNBSerialPortButtonDocument> document,
                        const void* documentSender, QWidget* parent = nullptr);
    ~QNBSerialPortButton() override;

    static double updateInterval() { return QNBSerialPortButtonModel::kUpdateInterval; }
    // The drawer's device-button size.
    static QSize GetDeviceButtonSize() { return QSize(110, 65); }
    QSize sizeHint() const override { return GetDeviceButtonSize(); }

    const QNBSerialPortButtonModel& Model() const { return mModel; }
    QMenu* Menu() const { return mMenu; }
    // Where lamp n (in the order of the line status) is drawn.
    QRect LampRect(int lamp) const;
    QRect CaptionRect() const;

public slots:
    // Reads the lines and repaints the lamps that changed.
    void timeToUpdate();
    void onForceDSR();
    void onForceCTS();
    void onForceDCD();
    void onUseAsyncSend();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void serialPortReplaced(const Notification& notification);
    void machineAboutToBeDestroyed();
    void createTooltip();
    void createSerialPortButtonMenu();
    void validateMenuItems();
    void Toggle(QNBSerialPortButtonModel::MenuItem item);
    void ShowMenu();

    QNBSerialPortButtonModel mModel;
    const std::weak_ptr<IQNBSerialPortButtonDocument> mDocument;
    QMenu* mMenu = nullptr;
    QAction* mForceDSR = nullptr;
    QAction* mForceCTS = nullptr;
    QAction* mForceDCD = nullptr;
    QAction* mUseAsyncSend = nullptr;
    uint64_t mReplacedObserver = 0;
    uint64_t mDestroyedObserver = 0;
};
