#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What the transfer engine needs of its window. Every call comes on the main thread.
class TransferView {
public:
    // Which images a file name may end in: sector images (dsk, do, po), nibble images
    // (nib), half-track images (qnt).
    enum Kind : int { SectorImage = 0, NibbleImage = 1, HalfTrackImage = 2 };

    virtual ~TransferView() = default;

    // Appends a line to the log and shows the end of the log.
    virtual void appendLogLine(const std::string& line) = 0;
    // 0-100.
    virtual void setProgress(double percent) = 0;
    virtual void showCriticalAlert(const std::string& text) = 0;
    virtual void closeWindow() = 0;
    // The file dialogs behind the name "@"; nothing when the user cancels. A file chosen
    // to receive into may exist (the dialog has asked about replacing it).
    virtual std::optional<std::string> chooseFileToReceive(Kind kind) = 0;
    virtual std::optional<std::string> chooseFileToSend() = 0;
    // A received image is complete: it gets the HFS type and the creator "Qnby".
    virtual void finishDiskFile(const std::string& path, uint32_t hfsType) = 0;
};
