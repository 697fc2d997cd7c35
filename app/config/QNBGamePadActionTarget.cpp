#include "app/config/QNBGamePadActionTarget.h"

namespace {
IGamePadActionTarget* gActiveTarget = nullptr;
}

IGamePadActionTarget* GamePadActionTargets::Active() { return gActiveTarget; }

void GamePadActionTargets::SetActive(IGamePadActionTarget* target) { gActiveTarget = target; }

void GamePadActionTargets::Resign(IGamePadActionTarget* target)
{
    if (gActiveTarget == target)
        gActiveTarget = nullptr;
}
