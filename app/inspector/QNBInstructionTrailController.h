#pragma once

#include <QFont>
#include <QObject>
#include <QString>

#include <memory>
#include <string>

class AIIInspector;
class QLineEdit;
class QNBInspectorController;
class QNBInstructionTrailDataSource;
class QPushButton;
class QTableView;
class QWidget;

// The inspector's instruction-trail window: while the machine stands in a break, the last
// instructions it ran (the machine records them while the window is open), how many it
// keeps, and saving them as tab-separated text (QNBInspectorTrailSaver). The inspector
// controller takes the size from here when the machine resumes. Main thread only.
class QNBInstructionTrailController : public QObject {
    Q_OBJECT
public:
    struct Outlets {
        QLineEdit* numInstructions = nullptr;
        QTableView* trailView = nullptr;
        QPushButton* saveAsButton = nullptr;
    };

    static std::unique_ptr<QNBInstructionTrailController> instructionTrailControllerForInspectorController(
        QNBInspectorController* inspectorController);
    explicit QNBInstructionTrailController(QNBInspectorController* inspectorController);
    ~QNBInstructionTrailController() override;

    // ---- for the inspector controller
    void showInstructionTrail();
    void setUIInBreakMode();
    void setUIInRunMode();
    void documentNameChanged();
    int trailSize() const;
    QWidget* window(); // loads it
    bool isWindowLoaded() const { return mWindow != nullptr; }
    const Outlets& outlets(); // loads the window

    AIIInspector* inspector() const;
    bool isInBreak() const;
    QNBInstructionTrailDataSource* dataSource() const { return mDataSource.get(); }

    // ---- the window's actions
    void onSaveAs();
    // In a break only: writes the trail to the file behind a progress window.
    void saveTrailTo(const std::string& path);
    // The trail size field as the user edits it: a character that is no digit is undone;
    // 0 or nothing becomes 1, more than the maximum the maximum.
    void trailSizeTextDidChange(const QString& text);

private:
    class Window;

    void windowDidLoad();
    void windowWillClose();
    std::string makeWindowTitle() const;

    QNBInspectorController* mInspectorController; // owns this
    std::unique_ptr<QNBInstructionTrailDataSource> mDataSource;
    QString mPreviousValidNumInstructions;
    QFont mStdMonoFont;
    std::string mNIBWindowTitle;
    std::unique_ptr<QWidget> mWindow;
    Outlets mOutlets;
};
