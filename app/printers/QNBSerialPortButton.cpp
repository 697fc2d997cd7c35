#include "app/printers/QNBSerialPortButton.h"

#include <QFontMetrics>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>

#include <array>

#include "platform/LocalizedQString.h"
#include "platform/LocalizedStrings.h"
#include "platform/NotificationCenter.h"

namespace {

struct Lamp {
    const char* label;
    QPoint position;
};

// In the order of the line status: receive activity, DSR, CTS, DCD, send activity,
// DTR, RTS; inputs on the left, outputs on the right.
constexpr std::array<Lamp, QNBSerialImplementer::kLineCount> kLamps{{
    {"RD", {10, 2}},
    {"DSR", {10, 17}},
    {"CTS", {10, 32}},
    {"DCD", {10, 47}},
    {"TD", {65, 2}},
    {"DTR", {65, 17}},
    {"RTS", {65, 32}},
}};
constexpr const char* kCaption = "RS-232";
constexpr QPoint kCaptionPosition{65, 49};

const QColor kBackground = QColor::fromRgbF(39.0f / 255.0f, 39.0f / 255.0f, 39.0f / 255.0f);
const QColor kLampOn = QColor::fromRgbF(1.0f, 0.0f, 0.0f);
const QColor kLampOff = QColor::fromRgbF(0.4f, 0.0f, 0.0f);
const QColor kCaptionColor = QColor::fromRgbF(0.8f, 0.8f, 0.8f);

QFont LampFont()
{
    QFont font("Helvetica");
    font.setPixelSize(12);
    return font;
}

QFont CaptionFont()
{
    QFont font("Helvetica");
    font.setPixelSize(10);
    return font;
}

// Measured once: the labels never change.
const std::array<QSize, QNBSerialImplementer::kLineCount>& LampSizes()
{
    static const std::array<QSize, QNBSerialImplementer::kLineCount> sizes = [] {
        std::array<QSize, QNBSerialImplementer::kLineCount> measured;
        const QFontMetrics metrics(LampFont());
        for (size_t i = 0; i < kLamps.size(); ++i)
            measured[i] = QSize(metrics.horizontalAdvance(kLamps[i].label), metrics.height());
        return measured;
    }();
    return sizes;
}

} // namespace

QNBSerialPortButton::QNBSerialPortButton(QNBSerialImplementer* connection, int slot,
                                         std::weak_ptr<IQNBSerialPortButtonDocument> document,
                                         const void* documentSender, QWidget* parent)
    : QAbstractButton(parent), mModel(connection, slot), mDocument(std::move(document))
{
    setObjectName(QString("SerialPortButton%1").arg(slot));
    setFixedSize(GetDeviceButtonSize());
    createTooltip();
    createSerialPortButtonMenu();
    connect(this, &QAbstractButton::clicked, this, &QNBSerialPortButton::ShowMenu);
    NotificationCenter& center = NotificationCenter::Default();
    mReplacedObserver = center.AddObserver(kQNBSerialPortReplacedNotification, documentSender,
                                           [this](const Notification& notification) { serialPortReplaced(notification); });
    mDestroyedObserver = center.AddObserver("MachineAboutToBeDestroyedNotification", documentSender,
                                            [this](const Notification&) { machineAboutToBeDestroyed(); });
}

QNBSerialPortButton::~QNBSerialPortButton()
{
    NotificationCenter::Default().RemoveObserver(mReplacedObserver);
    NotificationCenter::Default().RemoveObserver(mDestroyedObserver);
}

QRect QNBSerialPortButton::LampRect(int lamp) const
{
    return QRect(kLamps[size_t(lamp)].position, LampSizes()[size_t(lamp)]);
}

QRect QNBSerialPortButton::CaptionRect() const
{
    static const QSize size = [] {
        const QFontMetrics metrics(CaptionFont());
        return QSize(metrics.horizontalAdvance(kCaption), metrics.height());
    }();
    return QRect(kCaptionPosition, size);
}

void QNBSerialPortButton::createTooltip()
{
    setToolTip(QString::fromStdString(mModel.Tooltip()));
}

void QNBSerialPortButton::createSerialPortButtonMenu()
{
    mMenu = new QMenu(this);
    mMenu->setToolTipsVisible(true);
    auto add = [this](const char* key, void (QNBSerialPortButton::*action)()) {
        QAction* item = mMenu->addAction(LocalizedQText(key), this, action);
        item->setCheckable(true);
        item->setToolTip(LocalizedQText("SerialPortMenuTooltip"));
        return item;
    };
    mForceDSR = add("SerialPortMenuForceDSR", &QNBSerialPortButton::onForceDSR);
    mForceCTS = add("SerialPortMenuForceCTS", &QNBSerialPortButton::onForceCTS);
    mForceDCD = add("SerialPortMenuForceDCD", &QNBSerialPortButton::onForceDCD);
    mMenu->addSeparator();
    mUseAsyncSend = add("SerialPortMenuUseAsyncSend", &QNBSerialPortButton::onUseAsyncSend);
    connect(mMenu, &QMenu::aboutToShow, this, &QNBSerialPortButton::validateMenuItems);
}

void QNBSerialPortButton::validateMenuItems()
{
    const std::pair<QAction*, QNBSerialPortButtonModel::MenuItem> items[] = {
        {mForceDSR, QNBSerialPortButtonModel::kForceDSR},
        {mForceCTS, QNBSerialPortButtonModel::kForceCTS},
        {mForceDCD, QNBSerialPortButtonModel::kForceDCD},
        {mUseAsyncSend, QNBSerialPortButtonModel::kUseAsyncSend},
    };
    for (const auto& [action, item] : items) {
        const QNBSerialPortButtonModel::MenuState state = mModel.Validate(item);
        action->setEnabled(state.enabled);
        action->setChecked(state.checked);
    }
}

// The menu opens beside the button, towards the drawer's free side.
void QNBSerialPortButton::ShowMenu()
{
    validateMenuItems();
    mMenu->popup(mapToGlobal(QPoint(width(), 0)));
}

void QNBSerialPortButton::timeToUpdate()
{
    for (int lamp : mModel.Refresh(updateInterval()))
        update(LampRect(lamp));
}

void QNBSerialPortButton::Toggle(QNBSerialPortButtonModel::MenuItem item)
{
    const std::optional<QNBSerialPortButtonModel::OptionChange> change = mModel.Toggle(item);
    if (!change)
        return;
    if (std::shared_ptr<IQNBSerialPortButtonDocument> document = mDocument.lock())
        document->setSerialLineOption(mModel.Slot(), change->first, change->second);
}

void QNBSerialPortButton::onForceDSR()
{
    Toggle(QNBSerialPortButtonModel::kForceDSR);
}

void QNBSerialPortButton::onForceCTS()
{
    Toggle(QNBSerialPortButtonModel::kForceCTS);
}

void QNBSerialPortButton::onForceDCD()
{
    Toggle(QNBSerialPortButtonModel::kForceDCD);
}

void QNBSerialPortButton::onUseAsyncSend()
{
    Toggle(QNBSerialPortButtonModel::kUseAsyncSend);
}

void QNBSerialPortButton::serialPortReplaced(const Notification& notification)
{
    const QNBSerialPortReplacement replacement = SerialPortReplacement(notification);
    if (replacement.slot != mModel.Slot())
        return;
    mModel.SetConnection(replacement.connection);
    createTooltip();
}

void QNBSerialPortButton::machineAboutToBeDestroyed()
{
    mModel.SetConnection(nullptr);
}

void QNBSerialPortButton::paintEvent(QPaintEvent* event)
{
    const QRect dirty = event->rect();
    QPainter painter(this);
    painter.fillRect(dirty, kBackground);
    painter.setFont(LampFont());
    const QNBSerialImplementer::LineStatus& status = mModel.Status();
    for (int lamp = 0; lamp < QNBSerialImplementer::kLineCount; ++lamp) {
        const QRect area = LampRect(lamp);
        if (!area.intersects(dirty))
            continue;
        painter.setPen(status[size_t(lamp)] ? kLampOn : kLampOff);
        painter.drawText(area, Qt::AlignLeft | Qt::AlignTop, kLamps[size_t(lamp)].label);
    }
    if (CaptionRect().intersects(dirty)) {
        painter.setFont(CaptionFont());
        painter.setPen(kCaptionColor);
        painter.drawText(CaptionRect(), Qt::AlignLeft | Qt::AlignTop, kCaption);
    }
}
