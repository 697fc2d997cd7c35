#pragma once

#include <optional>
#include <string>
#include <vector>

class QWidget;

// Where the application asks the user for a file to write: a save panel, window-modal over
// its parent, that may create folders and shows extensions, with an optional accessory of
// the caller's below its file list. The application's own chooser can take its place
// (QNBConfigEnvironment::saveFileChooser); tests answer with a stand-in, which fills an
// accessory's fields as the user would.
class QNBSaveFileChooser {
public:
    virtual ~QNBSaveFileChooser() = default;
    // title: the panel's title; prompt: the title of the confirming button (empty: the
    // panel's own). extensions without their dot: the first is suggested, others and any
    // other type are allowed. accessory (may be null) stays the caller's. The chosen path,
    // or none when the user cancels.
    virtual std::optional<std::string> ChooseSaveFile(QWidget* parent, const std::string& title,
                                                      const std::string& prompt,
                                                      const std::vector<std::string>& extensions,
                                                      QWidget* accessory) = 0;
};

// Qt's own file dialog (its widget form where it carries an accessory).
class QNBSaveFileDialogChooser : public QNBSaveFileChooser {
public:
    std::optional<std::string> ChooseSaveFile(QWidget* parent, const std::string& title, const std::string& prompt,
                                              const std::vector<std::string>& extensions,
                                              QWidget* accessory) override;
};
