#pragma once

#include <QRectF>

// Which inspector windows were open and where they stood, carried from the inspector of a
// machine that is being rebuilt (a restart, a new configuration) to the inspector of the new
// machine. Kept in memory only. A null frame means none is known: that window stays where
// it is. A default status shows no window and moves none.
struct QNBInspectorWindowStatus {
    bool mainInspectorWindowVisible = false;
    // Shown again when the inspector is next shown.
    bool mustShowDDWindowOnActivate = false;
    bool mustShowVideoWindowOnActivate = false;
    bool mustShowMemoryEditorOnActivate = false;
    bool mustShowCPUEditorOnActivate = false;
    bool instructionTrailVisible = false;
    // Screen coordinates.
    QRectF mainInspectorWindowFrame;
    QRectF ddWindowFrame;
    QRectF videoWindowFrame;
    QRectF memoryEditorWindowFrame;
    QRectF cpuEditorWindowFrame;
    QRectF instructionTrailWindowFrame;
};
