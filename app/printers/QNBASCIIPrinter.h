#pragma once

#include <memory>
#include <string>

#include "app/printers/QNBPrinter.h"

// The text printer: appends the printed text, 7 bits and one LF per line end, to a file
// that it holds under an exclusive lock while it is on line. Off line it lets go of the
// file, so the user can read or edit it; on line again it appends at the end.
class QNBASCIIPrinter : public QNBPrinter {
public:
    // Opens (and makes, when missing) the file; a leading "~" is resolved (printerPath).
    // Throws KXException("QNBASCIIPrinter", code): 1 cannot be opened, 2 is a folder,
    // 3 cannot be made, 4 in use by another machine or program.
    QNBASCIIPrinter(std::weak_ptr<IPrinterDocument> document, const std::string& path);
    // An empty file is removed: a printer that printed nothing leaves nothing behind.
    ~QNBASCIIPrinter() override;

    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;
    // Opens the file in the user's text editor.
    void ShowOutput() override;

    // The folder of the "DirPath" option, or a path in it: "~" is the home folder, and
    // "~/Desktop" the desktop folder (XDG), or home when there is none.
    static std::string printerPath(const std::string& path);

protected:
    void GoOffline() override;
    // A file that cannot be opened again is reported; the printer stays on line without
    // it and refuses every byte until it is switched off and on again.
    void GoOnline() override;
    // A byte that cannot be written is reported once, refused, and takes the printer off
    // line.
    bool PrintByte(uint8_t character) override;

private:
    struct LockedFile;
    static std::shared_ptr<LockedFile> OpenFile(const std::string& path);

    // Under the printer's mutex; the output thread keeps its own reference while it
    // writes, so going off line never closes a file under a write.
    std::shared_ptr<LockedFile> mFile;
    // Set once the file was opened at construction.
    std::string mPath;
};
