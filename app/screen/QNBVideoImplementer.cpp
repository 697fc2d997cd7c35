#include "app/screen/QNBVideoImplementer.h"

#include "app/screen/AppleIIScreenView.h"

QNBVideoImplementer::QNBVideoImplementer(AppleIIScreenView& view) : mLink(view.videoLink()) {}

void QNBVideoImplementer::NewFrame(const AIIVideoInfo* frame)
{
    mLink->WithView([frame](AppleIIScreenView& view) { view.appleIIScreenUpdate(frame); });
}

void QNBVideoImplementer::ClearScreen()
{
    mLink->WithView([](AppleIIScreenView& view) { view.clearScreen(); });
}
