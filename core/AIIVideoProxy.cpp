/*
 * Hands each frame to the switcher together with this proxy's position.
 */
#include "core/AIIVideoProxy.h"

#include "core/AIIVideoSwitcher.h"

void AIIVideoProxy::NewFrame(const AIIVideoInfo* frame)
{
    mSwitcher.PassFrame(mPosition, frame);
}
