#pragma once

#include <QObject>
#include <QRectF>

#include <memory>
#include <string>

class HexNumberFormatter;
class HexStringFormatter;
class QLineEdit;
class QNBInspectorController;
class QPushButton;
class QWidget;

// The inspector's memory editor: a start address and a row of hexadecimal bytes, written
// with one button into the memory the inspector's bank selection names, while the machine
// is stopped in a break. A small tool window titled with the document's name; its fields
// take hexadecimal digits and white space only, refusing anything else with a beep.
class QNBMemoryEditorController : public QObject {
    Q_OBJECT
public:
    struct Outlets {
        QLineEdit* address = nullptr;
        QLineEdit* bytes = nullptr;
        QPushButton* applyButton = nullptr;
    };

    static std::unique_ptr<QNBMemoryEditorController> memoryEditorControllerForInspectorController(
        QNBInspectorController* controller);
    explicit QNBMemoryEditorController(QNBInspectorController* controller);
    ~QNBMemoryEditorController() override;

    void showMemoryEditor();
    // The inspector's machine stopped or runs again; the fields keep their text.
    void setUIInBreakMode();
    void setUIInRunMode();
    void documentNameChanged();
    // Writes the bytes from the address on (cut at $FFFF); bytes aimed at ROM or at an area
    // with nothing behind it are dropped.
    void onApplyButton();
    // Closes the window when it is loaded.
    void close();

    QWidget* window(); // loads it
    bool isWindowLoaded() const { return mWindow != nullptr; }
    const Outlets& outlets(); // loads the window
    // The window's frame, null when it is not loaded; setting one loads it.
    QRectF windowFrame() const;
    void setWindowFrame(const QRectF& frame);

signals:
    // A keystroke was refused (the beep sounded).
    void didFailToValidatePartialString();

private:
    void windowDidLoad();
    std::string makeWindowTitle() const;
    bool isInBreak() const;
    bool fieldsAreValid() const;
    void controlTextDidChange();

    QNBInspectorController* mInspectorController; // owns this
    std::unique_ptr<QWidget> mWindow;
    Outlets mOutlets;
    HexNumberFormatter* mAddressFormatter = nullptr; // the window's
    HexStringFormatter* mBytesFormatter = nullptr;   // the window's
    std::string mNIBWindowTitle;
};
