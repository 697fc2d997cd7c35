#pragma once

#include <QDialog>

#include <array>
#include <string>
#include <vector>

#include "app/inspector/QNBInspectorBreakpointDataSource.h"

class AIIInspector;
class AIIPrefs;
class QCheckBox;
class QNBInspectorSettings;
class QPushButton;
class QTableView;

// The breakpoints sheet: every way the inspector can stop the machine in one window-modal
// sheet over the inspector window: breakpoints, breaks on BRK and on invalid opcodes,
// memory and register watchpoints, and fetch and put breaks on the 256 soft switches
// $C000-$C0FF with what each switch does in this machine. The sheet edits rows of its own;
// OK writes them into the settings, Cancel drops them. It may run while the machine runs:
// each settings operation takes the machine lock, so the machine sees each list old or new.
class QNBInspectorBreakpointController : public QDialog {
    Q_OBJECT
public:
    struct Outlets {
        QPushButton* okButton = nullptr;
        QPushButton* cancelButton = nullptr;
        QTableView* regularBreakpoints = nullptr;
        QPushButton* regularBreakpointsNewButton = nullptr;
        QPushButton* regularBreakpointsDeleteButton = nullptr;
        QCheckBox* breakOnBRK = nullptr;
        QCheckBox* breakOnInvalid = nullptr;
        QTableView* watchChangeAddress = nullptr;
        QPushButton* watchChangeAddressNewButton = nullptr;
        QPushButton* watchChangeAddressDeleteButton = nullptr;
        QTableView* watchChangeItem = nullptr;
        QPushButton* watchChangeItemNewButton = nullptr;
        QPushButton* watchChangeItemDeleteButton = nullptr;
        QTableView* ioAddresses = nullptr;
    };

    // settings: the inspector's live ones. inspector (may be null) tells the machine and
    // its cards; without one the configuration does (may be null too: slots then show as
    // empty). The sheet deletes itself once closed.
    static QNBInspectorBreakpointController* inspectorBreakpointController(QNBInspectorSettings* settings,
                                                                           AIIInspector* inspector,
                                                                           const AIIPrefs* configuration,
                                                                           QWidget* window);

    // Begins the sheet on its window; OK or Cancel end it.
    void doIt();
    void onOK();
    void onCancel();

    const Outlets& outlets() const { return mOutlets; }
    const QNBInspectorBreakpointRows& rows() const { return mRows; }
    QNBInspectorBreakpointDataSource* dataSource(QNBInspectorBreakpointDataSource::Table table) const;
    // The processor items' names, in item order: the watch table's choices.
    static std::vector<std::string> ProcessorItemNames();

    // The description of each soft switch $C000-$C0FF. The machine's own switches come
    // first (on the IIe also its language card's $C080-$C08F); each slot's 16 then name the
    // slot and what its card does with them.
    static std::vector<std::string> IOAddressDescriptions(int computerType, const std::array<int, 8>& slotCardTypes);

    // The table actions: a new row whose address (item) is being edited, and deleting the
    // selected rows.
    void onRegularBreakpointsAdd();
    void onWatchChangeAddressAdd();
    void onWatchChangeItemAdd();
    void onRegularBreakpointsDelete();
    void onWatchChangeAddressDelete();
    void onWatchChangeItemDelete();

    // A cell editor opened or closed (OK, New and Delete wait for the edit to end).
    void controlTextDidBeginEditing();
    void controlTextDidEndEditing();

private:
    QNBInspectorBreakpointController(QNBInspectorSettings* settings, std::vector<std::string> descriptions,
                                     QWidget* window);
    void windowDidLoad();
    void sheetDidEnd(int returnCode);
    void addRow(QNBInspectorBreakpointDataSource::Table table);
    void deleteRows(QNBInspectorBreakpointDataSource::Table table);
    void tableViewSelectionDidChange();
    QTableView* tableView(QNBInspectorBreakpointDataSource::Table table) const;

    QNBInspectorSettings* mSettings; // the inspector's, not owned
    QNBInspectorBreakpointRows mRows;
    std::vector<std::string> mIOAddressDescriptions;
    std::vector<std::string> mItemNames;
    std::array<QNBInspectorBreakpointDataSource*, 4> mDataSources{};
    Outlets mOutlets;
    bool mEditing = false;
};
