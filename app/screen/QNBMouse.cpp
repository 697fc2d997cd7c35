#include "app/screen/QNBMouse.h"

#include "app/screen/AppleIIScreenView.h"
#include "app/screen/QNBVideoImplementer.h"
#include "core/AIIStream.h"
#include "core/KXException.h"

QNBMouse::QNBMouse(AppleIIScreenView& view) : mLink(view.videoLink()) {}

void QNBMouse::SwitchMouseOn(bool on)
{
    mLink->WithView([on](AppleIIScreenView& view) { view.SwitchMouseOn(on); });
}

void QNBMouse::SetMouseBounds(const int bounds[4])
{
    const QRectF area(bounds[0], bounds[1], double(bounds[2]) - bounds[0], double(bounds[3]) - bounds[1]);
    mLink->WithView([&area](AppleIIScreenView& view) { view.SetMouseBounds(area); });
}

bool QNBMouse::SetMousePosition(int x, int y)
{
    bool placed = false;
    mLink->WithView([&](AppleIIScreenView& view) { placed = view.SetMousePosition(QPointF(x, y)); });
    return placed;
}

void QNBMouse::SetRelativeMouseMode(bool relative)
{
    mLink->WithView([relative](AppleIIScreenView& view) { view.SetRelativeMouseMode(relative); });
}

void QNBMouse::Serialize(AIIStream& stream) { stream.WriteInt32(kStateVersion); }

void QNBMouse::Deserialize(AIIStream& stream)
{
    if (stream.ReadInt32() != kStateVersion)
        throw KXException("AIIStream", 4);
}
