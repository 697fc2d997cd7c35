#include "app/inspector/QNBInspectorEventHandler.h"

#include "app/inspector/QNBInspectorController.h"
#include "app/inspector/model/QNBInspectorSettings.h"
#include "core/AIIInspector.h"

QNBInspectorEventHandler::QNBInspectorEventHandler(QNBInspectorController* controller,
                                                   QNBInspectorSettings* settings)
    : mController(controller), mSettings(settings)
{
}

int QNBInspectorEventHandler::CheckInstruction(uint16_t pc)
{
    mSkipIOCheck = false;
    if (mStopRequest || mStepTarget == pc)
        return 4;
    return mSettings->CheckBreakConditions(pc);
}

bool QNBInspectorEventHandler::CheckIOFetch(uint16_t address)
{
    if (mSkipIOCheck) {
        mSkipIOCheck = false;
        return false;
    }
    if (!mSettings->GetIOBreak(address - 0xC000).fetch)
        return false;
    mSettings->SetIOBreakHit(address, 0);
    return true;
}

bool QNBInspectorEventHandler::CheckIOPut(uint16_t address, uint8_t value)
{
    if (mSkipIOCheck) {
        mSkipIOCheck = false;
        return false;
    }
    if (!mSettings->GetIOBreak(address - 0xC000).put)
        return false;
    mSettings->SetIOBreakHit(address, value);
    return true;
}

void QNBInspectorEventHandler::OnEnteredBreak(int reason)
{
    mStopRequest = false;
    AIIInspector* inspector = mController->mInspector();
    AIIInspectorRegisters registers;
    if (!inspector || !inspector->GetRegisters(&registers))
        return;
    if (mStepTarget == registers.pc)
        mStepTarget = -1;
    mController->handOverMachineEvent(reason);
}

void QNBInspectorEventHandler::OnResumedFromBreak()
{
    mSkipIOCheck = true;
    mController->handOverMachineEvent(QNBInspectorController::kResumedEvent);
}

bool QNBInspectorEventHandler::GetTrailSettings(int* size)
{
    *size = mSettings->GetTrailSize();
    return mSettings->GetTrailActive();
}

void QNBInspectorEventHandler::RequestStop()
{
    mStopRequest = true;
}

void QNBInspectorEventHandler::SetStepTarget(int address)
{
    // A target past $FFFF (a JSR at $FFFE, a frame returning to $FFFF) is where the
    // processor's 16-bit program counter wraps to.
    mStepTarget = address < 0 ? -1 : address & 0xFFFF;
}
