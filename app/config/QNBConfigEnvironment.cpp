#include "app/config/QNBConfigEnvironment.h"

#include <memory>

#include "app/international/QNBInternational.h"
#include "app/config/QNBConfigFileChooser.h"
#include "app/config/QNBSaveFileChooser.h"
#include "platform/AppFolders.h"

QNBConfigEnvironment& QNBConfigEnvironment::Current()
{
    static QNBConfigEnvironment environment;
    return environment;
}

QNBInternational& QNBConfigEnvironment::International()
{
    if (Current().international)
        return *Current().international;
    static std::unique_ptr<QNBInternational> languages = QNBInternational::internationalFromFile(
        "International.plist", AppFolders::ResourceFolder(), AppFolders::CharacterSetsFolder());
    return *languages;
}

QNBConfigFileChooser& QNBConfigEnvironment::FileChooser()
{
    if (Current().fileChooser)
        return *Current().fileChooser;
    static QNBConfigFileDialogChooser chooser;
    return chooser;
}

QNBSaveFileChooser& QNBConfigEnvironment::SaveFileChooser()
{
    if (Current().saveFileChooser)
        return *Current().saveFileChooser;
    static QNBSaveFileDialogChooser chooser;
    return chooser;
}
