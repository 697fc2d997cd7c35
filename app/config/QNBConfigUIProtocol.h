#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "app/config/QNBConfigurableItem.h"

class QNBConfiguration;
class QNBConfigurationPanelController;

// An editor of one outline item of the configuration sheet. The sheet makes it when its
// item is selected (QNBConfigEditorRegistry), shows its content view in the pane, and
// asks it to commit when the selection moves away or the sheet is confirmed. An editor
// fills its controls from the configuration when it is made, keeps its own record of
// what it shows, and writes into the configuration only when it commits; editors that
// restructure the outline at once (a card, device or machine type chosen) hand the new
// subtree to the sheet's replaceCurrentOutlineItem.
class QNBConfigUIProtocol {
public:
    virtual ~QNBConfigUIProtocol() = default;

    // The editor's content, which it owns; the sheet puts it into its pane.
    virtual QWidget* contentView() const = 0;
    // Writes the editor's values into the configuration; returns an item whose contents
    // replace the edited item's in the outline, or none.
    virtual std::unique_ptr<QNBConfigurableItem> commitConfiguration() = 0;
};

// The common part of the built-in editors: the configuration being edited and the sheet
// (neither owned) and a content view built from the editor's form.
class QNBConfigEditor : public QObject, public QNBConfigUIProtocol {
public:
    QNBConfigEditor(QNBConfiguration& configuration, QNBConfigurationPanelController& mainController)
        : mConfiguration(configuration), mMainController(mainController), mView(new QWidget)
    {
    }
    ~QNBConfigEditor() override { delete mView.data(); }

    QWidget* contentView() const override { return mView; }

protected:
    QNBConfiguration& mConfiguration;
    QNBConfigurationPanelController& mMainController;
    QPointer<QWidget> mView;
};
