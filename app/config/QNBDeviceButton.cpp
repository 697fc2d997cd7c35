#include "app/config/QNBDeviceButton.h"

#include <QHash>
#include <QMouseEvent>
#include <QPainter>

#include "app/document/QNBDocument.h"
#include "core/AIIStream.h"
#include "core/KXException.h"
#include "platform/AppFolders.h"
#include "platform/NotificationCenter.h"

namespace {
constexpr int32_t kDeviceButtonStateVersion = 1;
}

QNBDeviceButton::QNBDeviceButton(QNBDocument* document, QWidget* parent) : QAbstractButton(parent), mDocument(document)
{
    resize(GetDeviceButtonSize());
    setFocusPolicy(Qt::NoFocus);
    if (document)
        mDestroyedObserver = NotificationCenter::Default().AddObserver(
            QNBDocument::kMachineAboutToBeDestroyedNotification, document,
            [this](const Notification&) { machineAboutToBeDestroyed(); });
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (!mAction.empty())
            emit actionSent(this);
    });
}

QNBDeviceButton::~QNBDeviceButton()
{
    if (mDestroyedObserver)
        NotificationCenter::Default().RemoveObserver(mDestroyedObserver);
}

void QNBDeviceButton::machineAboutToBeDestroyed() {}

QPixmap QNBDeviceButton::Picture(const std::string& name)
{
    static QHash<QString, QPixmap> cache;
    const QString key = QString::fromStdString(name);
    if (auto found = cache.constFind(key); found != cache.constEnd())
        return *found;
    const size_t dot = name.rfind('.');
    const std::string file = (dot == std::string::npos ? name : name.substr(0, dot)) + ".png";
    QPixmap picture(QString::fromStdString(AppFolders::ResourcePath(file)));
    cache.insert(key, picture);
    return picture;
}

void QNBDeviceButton::setImage(const std::string& name)
{
    if (name == mImage)
        return;
    mImage = name;
    update();
}

void QNBDeviceButton::setAlternateImage(const std::string& name)
{
    if (name == mAlternateImage)
        return;
    mAlternateImage = name;
    update();
}

void QNBDeviceButton::paintEvent(QPaintEvent*)
{
    const std::string& name = isDown() && !mAlternateImage.empty() ? mAlternateImage : mImage;
    if (name.empty())
        return;
    const QPixmap picture = Picture(name);
    if (picture.isNull())
        return;
    QPainter painter(this);
    if (!isEnabled())
        painter.setOpacity(0.4);
    const QSize size = picture.size().scaled(this->size(), Qt::KeepAspectRatio);
    painter.drawPixmap(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size), picture);
}

void QNBDeviceButton::mouseDoubleClickEvent(QMouseEvent* event) { event->ignore(); }

void QNBDeviceButton::CheckVersion(AIIStream& stream, int32_t version)
{
    if (stream.ReadInt32() != version)
        throw KXException("AIIStream", 4);
}

bool QNBDeviceButton::SerializeStateToStream(AIIStream& stream)
{
    try {
        stream.WriteInt32(kDeviceButtonStateVersion);
    } catch (const KXException&) {
        return false;
    }
    return true;
}

bool QNBDeviceButton::DeserializeStateFromStream(AIIStream& stream)
{
    try {
        CheckVersion(stream, kDeviceButtonStateVersion);
    } catch (const KXException&) {
        return false;
    }
    return true;
}
