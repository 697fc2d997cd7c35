#pragma once

#include <functional>
#include <string>
#include <vector>

class QWidget;

// Where a machine window asks the user for a file without holding up the application: an
// open or save panel run as a sheet on the window (modal to that window only), whose answer
// comes later, on the main thread. The tape deck's play and record panels use it; tests
// install a stand-in that answers as told.
class QNBFilePanelChooser {
public:
    // The answers a completion gets; the path is set only with kOK.
    static constexpr int kCancel = 0;
    static constexpr int kOK = 1;
    using Completion = std::function<void(int response, const std::string& path)>;

    virtual ~QNBFilePanelChooser() = default;
    // prompt: the title of the confirming button; extensions without their dot, matched
    // as given.
    virtual void BeginOpenSheet(QWidget* window, const std::string& prompt, const std::vector<std::string>& extensions,
                                Completion completion) = 0;
    // extension: the one type of file; a name typed without it or with another gets it
    // added. The panel asks before an existing file is replaced.
    virtual void BeginSaveSheet(QWidget* window, const std::string& prompt, const std::string& extension,
                                Completion completion) = 0;

    // The installed chooser, else Qt's file dialog.
    static QNBFilePanelChooser& Current();
    // Main thread; null puts Qt's file dialog back. Not owned.
    static void Install(QNBFilePanelChooser* chooser);
};

// Qt's file dialog, window-modal over the window.
class QNBFileDialogPanelChooser final : public QNBFilePanelChooser {
public:
    void BeginOpenSheet(QWidget* window, const std::string& prompt, const std::vector<std::string>& extensions,
                        Completion completion) override;
    void BeginSaveSheet(QWidget* window, const std::string& prompt, const std::string& extension,
                        Completion completion) override;
};
