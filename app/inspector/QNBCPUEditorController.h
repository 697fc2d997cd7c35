#pragma once

#include <QObject>
#include <QRectF>

#include <memory>
#include <string>

class HexNumberFormatter;
class QCheckBox;
class QLineEdit;
class QNBInspectorController;
class QPushButton;
class QWidget;

// The inspector's register editor: A, X, Y, S and PC in hexadecimal and the seven flags of
// P (bit 5 has no box), read when the machine stops in a break and written with one
// button. A small tool window titled with the document's name. Edits not applied before
// the machine runs on are lost: each break shows the registers afresh.
class QNBCPUEditorController : public QObject {
    Q_OBJECT
public:
    struct Outlets {
        QLineEdit* aRegister = nullptr;
        QLineEdit* xRegister = nullptr;
        QLineEdit* yRegister = nullptr;
        QLineEdit* sRegister = nullptr;
        QLineEdit* pcRegister = nullptr;
        QCheckBox* nFlag = nullptr;
        QCheckBox* vFlag = nullptr;
        QCheckBox* bFlag = nullptr;
        QCheckBox* dFlag = nullptr;
        QCheckBox* iFlag = nullptr;
        QCheckBox* zFlag = nullptr;
        QCheckBox* cFlag = nullptr;
        QPushButton* applyButton = nullptr;
    };

    static std::unique_ptr<QNBCPUEditorController> cpuEditorControllerForInspectorController(
        QNBInspectorController* controller);
    explicit QNBCPUEditorController(QNBInspectorController* controller);
    ~QNBCPUEditorController() override;

    void showCPUEditor();
    // The machine stopped: the registers are read into the fields ...
    void setUIInBreakMode();
    // ... or runs again: the fields are emptied.
    void setUIInRunMode();
    void documentNameChanged();
    // An emptied field writes 0.
    void onApplyButton();
    // Closes the window when it is loaded.
    void close();

    QWidget* window(); // loads it
    bool isWindowLoaded() const { return mWindow != nullptr; }
    const Outlets& outlets(); // loads the window
    QRectF windowFrame() const;
    void setWindowFrame(const QRectF& frame);

private:
    void windowDidLoad();
    std::string makeWindowTitle() const;
    bool isInBreak() const;
    bool fieldsAreValid() const;

    QNBInspectorController* mInspectorController; // owns this
    std::unique_ptr<QWidget> mWindow;
    Outlets mOutlets;
    HexNumberFormatter* mByteFormatter = nullptr;    // the window's: A, X, Y, S
    HexNumberFormatter* mAddressFormatter = nullptr; // PC
    std::string mNIBWindowTitle;
};
