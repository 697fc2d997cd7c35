#pragma once

#include <QAbstractButton>
#include <QPixmap>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/config/QNBSerializeProtocol.h"

class QDropEvent;
class QNBDocument;

// The base of the devices drawer's buttons (drives, printers, the cassette recorder) and
// the class of its media buttons. A button shows a picture of the resource folder by the
// drawer's picture name ("Drive1ClosedOff.pct" is drawn from "Drive1ClosedOff.png"), and
// its alternate picture while it is pressed. Made with a document, it lets go of the
// machine at the document's "MachineAboutToBeDestroyedNotification". Main thread only.
class QNBDeviceButton : public QAbstractButton, public QNBSerializeProtocol {
    Q_OBJECT
public:
    // Without a document (the media buttons) nothing is observed.
    explicit QNBDeviceButton(QNBDocument* document = nullptr, QWidget* parent = nullptr);
    ~QNBDeviceButton() override;

    static QSize GetDeviceButtonSize() { return QSize(110, 65); }

    // Picture names of the drawer; empty shows nothing.
    void setImage(const std::string& name);
    void setAlternateImage(const std::string& name);
    const std::string& image() const { return mImage; }
    const std::string& alternateImage() const { return mAlternateImage; }
    // The resource file of a picture name: the name's stem with ".png".
    static QPixmap Picture(const std::string& name);

    // The command the button sends to its window's document when clicked, without a
    // target (the media buttons' commands, the drives' "OnRemoveDisk" with the tag).
    void setAction(const std::string& action) { mAction = action; }
    const std::string& action() const { return mAction; }
    void setTag(int tag) { mTag = tag; }
    int tag() const { return mTag; }

    // The block of every device button: version 1.
    bool SerializeStateToStream(AIIStream& stream) override;
    bool DeserializeStateFromStream(AIIStream& stream) override;

    QSize sizeHint() const override { return size(); }

signals:
    // The button's command, for the document to carry out.
    void actionSent(QNBDeviceButton* sender);

protected:
    // Subclasses forget their devices, then call this.
    virtual void machineAboutToBeDestroyed();
    void paintEvent(QPaintEvent* event) override;
    // A double click is not a second press.
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // Throws KXException ("AIIStream", 4) when the stream's next int32 is not the version.
    static void CheckVersion(AIIStream& stream, int32_t version);
    // The block of the buttons that show one of a fixed set of pictures: the version, then
    // the picture's index. Reading gives none for another version or an index of no picture.
    static bool WritePictureIndex(AIIStream& stream, int32_t version, uint32_t index);
    static std::optional<uint32_t> ReadPictureIndex(AIIStream& stream, int32_t version, size_t pictureCount);

    // A drag or drop of files that may be copied or linked (the file stays where it is).
    static bool OffersFiles(const QDropEvent* event);
    // The local files of a drag or drop.
    static std::vector<std::string> LocalFiles(const QDropEvent* event);

    QNBDocument* document() const { return mDocument; }

private:
    QNBDocument* mDocument;
    std::string mImage;
    std::string mAlternateImage;
    std::string mAction;
    int mTag = 0;
    uint64_t mDestroyedObserver = 0;
};
