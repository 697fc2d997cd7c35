#pragma once

#include <optional>
#include <string>
#include <vector>

class QWidget;

// Where the configuration sheet asks the user for a file (the ROM image): an open panel,
// modal over the sheet. The application's own chooser can take its place; tests answer
// with a stand-in.
class QNBConfigFileChooser {
public:
    virtual ~QNBConfigFileChooser() = default;
    // prompt: the title of the confirming button; extensions without their dot, matched
    // as given. The chosen file's path, or none when the user cancels.
    virtual std::optional<std::string> ChooseFile(QWidget* parent, const std::string& prompt,
                                                  const std::vector<std::string>& extensions) = 0;
};

// Qt's own file dialog.
class QNBConfigFileDialogChooser : public QNBConfigFileChooser {
public:
    std::optional<std::string> ChooseFile(QWidget* parent, const std::string& prompt,
                                          const std::vector<std::string>& extensions) override;
};
