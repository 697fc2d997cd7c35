#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What every document of the application is besides its contents: the file it belongs to
// (none while untitled), its name for the user, whether it holds unsaved changes, and
// saving. Main thread only.
class QWidget;

class QNBDocumentBase {
public:
    enum ChangeType { ChangeDone, ChangeUndone, ChangeCleared };

    QNBDocumentBase();
    virtual ~QNBDocumentBase() = default;
    QNBDocumentBase(const QNBDocumentBase&) = delete;
    QNBDocumentBase& operator=(const QNBDocumentBase&) = delete;

    // A change done counts up, an undone one down; cleared forgets them (after a save).
    void updateChangeCount(ChangeType change);
    bool isDocumentEdited() const { return mChangeCount != 0; }

    // The document's file; empty while untitled.
    const std::string& filePath() const { return mFilePath; }
    void setFilePath(const std::string& path);
    // The file's name without its extension, else "Untitled" numbered from the second
    // untitled document of the run on.
    std::string displayName() const;

    // Writes the document's bytes (dataOfType) to the path, replacing the file only once
    // the whole of it is written; then the document belongs to that file and holds no
    // unsaved changes. False, with nothing changed and the file as it was, when there are
    // no bytes or the file cannot be written.
    bool saveToPath(const std::string& path);
    // Why the last saveToPath failed, for the user; empty when it did not fail.
    const std::string& lastSaveError() const { return mLastSaveError; }
    // The save panel of a document without a file: asks for a file, window-modal on the
    // parent, and saves there; done(true) once saved, done(false) when the user cancelled
    // or the file could not be written.
    void saveDocumentWithDelegate(QWidget* parent, std::function<void(bool saved)> done);
    // What asks for the file: chosen(path), or chosen(none) when the user cancels. The
    // application's is Qt's file dialog; tests answer in its place.
    using SavePanel = std::function<void(QWidget* parent, const std::string& suggestedName,
                                         std::function<void(std::optional<std::string>)> chosen)>;
    static void setSavePanel(SavePanel panel);
    // Opens the document's file: its bytes go to loadDataRepresentation, and on success
    // the document belongs to that file. False when the file cannot be read or is refused.
    bool readFromPath(const std::string& path);

    // Closes the document's windows; the document goes once nothing holds it.
    virtual void close() = 0;

protected:
    // The file's bytes; none when the document cannot be saved (yet), with the reason for
    // the user in whyNot.
    virtual std::optional<std::vector<uint8_t>> dataOfType(const std::string& typeName, std::string& whyNot) = 0;
    // The display name changed (a save to another file): titles follow.
    virtual void displayNameChanged() {}
    // The bytes of a file being opened; false refuses it.
    virtual bool loadDataRepresentation(const std::vector<uint8_t>& data, const std::string& typeName) = 0;
    // saveToPath wrote the file (its attributes can be set now), or did not write it.
    virtual void didWriteFile(const std::string&) {}
    virtual void didFailToWriteFile() {}

private:
    std::string mFilePath;
    std::string mLastSaveError;
    int mUntitledNumber;
    int mChangeCount = 0;
};
