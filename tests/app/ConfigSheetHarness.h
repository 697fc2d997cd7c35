#pragma once

// A configuration sheet under test: opened over a configuration with stand-ins for the
// application's sounds, alerts, file chooser and game-pad control, and the user's moves
// on its outline and controls.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/config/QNBConfigDataSource.h"
#include "app/config/QNBConfigEnvironment.h"
#include "app/config/QNBConfigFileChooser.h"
#include "app/config/QNBConfigurationPanelController.h"
#include "app/configuration/QNBConfiguration.h"
#include "platform/NotificationCenter.h"
#include "platform/RecordingAlertPresenter.h"
#include "platform/RecordingHostServices.h"

// The application's services with the "LidSound" default.
class LidSoundApplication : public RecordingApplication {
public:
    bool BoolDefault(const std::string& name) override
    {
        return name == "LidSound" ? lidSound : RecordingApplication::BoolDefault(name);
    }
    bool lidSound = false;
};

// Answers the open panel with the next of its answers (none: the user cancels).
class StandInFileChooser : public QNBConfigFileChooser {
public:
    std::optional<std::string> ChooseFile(QWidget*, const std::string& prompt,
                                          const std::vector<std::string>& extensions) override
    {
        prompts.push_back(prompt);
        lastExtensions = extensions;
        if (answers.empty())
            return std::nullopt;
        std::optional<std::string> answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    std::vector<std::optional<std::string>> answers;
    std::vector<std::string> prompts;
    std::vector<std::string> lastExtensions;
};

// A game-pad control whose pads come and go as the test says, with its notifications.
class StandInGameControl : public QNBConfigGameControl {
public:
    int numConnectedGameDevices() const override { return devices; }
    void configureGameControllers(QWidget*) override { ++configurations; }
    void Connect()
    {
        ++devices;
        NotificationCenter::Default().Post("QNBGameDeviceConnected", this);
    }
    void Disconnect()
    {
        --devices;
        NotificationCenter::Default().Post("QNBGameDeviceDisConnected", this);
    }
    int devices = 0;
    int configurations = 0;
};

class ConfigSheet {
public:
    explicit ConfigSheet(const QNBConfiguration& configuration, bool lidSound = false)
    {
        services.lidSound = lidSound;
        ApplicationServices::Install(&services);
        AlertPresenters::Install(&alerts);
        QNBConfigEnvironment::Current() = {nullptr, &chooser, &game};
        sheet = QNBConfigurationPanelController::configurationPanelController(configuration);
        sheet->DoIt(nullptr, [this](const QNBConfiguration& edited, bool restart) {
            handedBack = edited;
            mustRestart = restart;
            ++handOffs;
        });
    }
    ~ConfigSheet()
    {
        delete sheet.data();
        QNBConfigEnvironment::Current() = {};
        AlertPresenters::Install(nullptr);
        ApplicationServices::Install(nullptr);
    }
    ConfigSheet(const ConfigSheet&) = delete;
    ConfigSheet& operator=(const ConfigSheet&) = delete;

    QNBConfigurationPanelController* operator->() const { return sheet; }
    QNBConfiguration& Edited() const { return sheet->editConfiguration(); }
    QNBConfigurableItem* Root() const { return sheet->configDataSource().rootItem(); }

    // The first item, in outline order, that the test names.
    QNBConfigurableItem* Find(const std::function<bool(const QNBConfigurableItem&)>& wanted) const
    {
        return Find(Root(), wanted);
    }
    // The same in a sheet the test did not open (a machine window's).
    static QNBConfigurableItem* FindEditorIn(QNBConfigurationPanelController& panel, const std::string& editor,
                                             int slot = -1, int connection = 0)
    {
        return Find(panel.configDataSource().rootItem(), [&](const QNBConfigurableItem& item) {
            return item.mUserInterface == editor && (slot < 0 || item.mSlotNo == slot) &&
                   item.mConnection == connection;
        });
    }
    QNBConfigurableItem* FindEditor(const std::string& editor, int slot = -1, int connection = 0) const
    {
        return FindEditorIn(*sheet, editor, slot, connection);
    }
    QNBConfigurableItem* FindShown(const std::string& shown) const
    {
        return Find([&](const QNBConfigurableItem& item) {
            return QNBConfigDataSource::objectValueForTableColumn("ItemNames", &item) == shown;
        });
    }
    static std::string Shown(const QNBConfigurableItem* item)
    {
        return QNBConfigDataSource::objectValueForTableColumn("ItemNames", item);
    }

    // Selects the item and returns its editor's content (none without an editor).
    QWidget* Select(const QNBConfigurableItem* item) const
    {
        EXPECT_TRUE(item);
        sheet->selectItem(item);
        return View();
    }
    QWidget* SelectEditor(const std::string& editor, int slot = -1, int connection = 0) const
    {
        return Select(FindEditor(editor, slot, connection));
    }
    // Leaves the item being edited for the first header, which commits its editor.
    void Leave() const { Select(Root()->subItemAtIndex(2)); }
    QWidget* View() const { return sheet->currentEditor() ? sheet->currentEditor()->contentView() : nullptr; }

    template <typename Widget>
    Widget* Control(const char* name) const
    {
        Widget* widget = View() ? View()->findChild<Widget*>(name) : nullptr;
        EXPECT_TRUE(widget) << "no control " << name;
        return widget;
    }

    // The user picks an entry of a pop-up; a disabled entry cannot be picked.
    static bool EntryEnabled(QComboBox* popUp, int index)
    {
        auto* model = qobject_cast<QStandardItemModel*>(popUp->model());
        return model && model->item(index) && model->item(index)->isEnabled();
    }
    static void Choose(QComboBox* popUp, int index)
    {
        ASSERT_TRUE(popUp->isEnabled());
        ASSERT_TRUE(EntryEnabled(popUp, index)) << "entry " << index << " is disabled";
        popUp->setCurrentIndex(index);
        emit popUp->activated(index);
    }

    void Ok() const { sheet->okButton()->click(); }
    void Cancel() const { sheet->cancelButton()->click(); }

    LidSoundApplication services;
    RecordingAlertPresenter alerts;
    StandInFileChooser chooser;
    StandInGameControl game;
    QPointer<QNBConfigurationPanelController> sheet;
    std::optional<QNBConfiguration> handedBack;
    bool mustRestart = false;
    int handOffs = 0;

private:
    static QNBConfigurableItem* Find(QNBConfigurableItem* item,
                                     const std::function<bool(const QNBConfigurableItem&)>& wanted)
    {
        if (!item)
            return nullptr;
        if (wanted(*item))
            return item;
        for (int index = 0; index < item->subItemCount(); ++index)
            if (QNBConfigurableItem* found = Find(item->subItemAtIndex(index), wanted))
                return found;
        return nullptr;
    }
};
