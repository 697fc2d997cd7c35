#include "app/config/QNBDeviceButton.h"

#include <QDropEvent>
#include <QHash>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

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

bool QNBDeviceButton::WritePictureIndex(AIIStream& stream, int32_t version, uint32_t index)
{
    try {
        stream.WriteInt32(version);
        stream.WriteInt32(int32_t(index));
    } catch (const KXException&) {
        return false;
    }
    return true;
}

std::optional<uint32_t> QNBDeviceButton::ReadPictureIndex(AIIStream& stream, int32_t version, size_t pictureCount)
{
    try {
        CheckVersion(stream, version);
        const int32_t index = stream.ReadInt32();
        // Any other index is a damaged state.
        if (index < 0 || size_t(index) >= pictureCount)
            return std::nullopt;
        return uint32_t(index);
    } catch (const KXException&) {
        return std::nullopt;
    }
}

bool QNBDeviceButton::OffersFiles(const QDropEvent* event)
{
    return event->mimeData()->hasUrls() && (event->possibleActions() & (Qt::CopyAction | Qt::LinkAction));
}

std::vector<std::string> QNBDeviceButton::LocalFiles(const QDropEvent* event)
{
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile().toStdString());
    return paths;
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
