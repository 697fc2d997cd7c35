#pragma once

#include <QDialog>

#include <memory>

class QLabel;
class QNBDOSMappingData;
class QPushButton;
class QTableView;

// The window in which the user reviews a host folder's DOS 3.3 names, file types and host
// formats before the folder is mounted as a diskette, and edits the types and formats.
// It edits the mapping in place; the caller writes it (flush) after an OK and drops the
// edits after a Cancel.
class QNBMapDOSTypesController : public QDialog {
    Q_OBJECT
public:
    // The table's columns; their identifiers are the header's kColumnIdentifierRole.
    enum Column { kFileColumn, kValidColumn, kTypeColumn, kStoreColumn, kAddressColumn, kColumnCount };
    static constexpr int kColumnIdentifierRole = Qt::UserRole;
    // The type menu's rows, in order.
    static constexpr char kTypeMenu[] = "ABITRSXY";

    static std::unique_ptr<QNBMapDOSTypesController> NewMapDOSTypesController(QNBDOSMappingData& mapping,
                                                                                QWidget* parent = nullptr);
    // What mounting a folder and the command that assigns DOS types call: the window for
    // the mapping, run once. 1 after OK (every entry then verified), 0 after Cancel.
    static int Run(QNBDOSMappingData& mapping, QWidget* parent = nullptr);

    // Runs the window application-modally and closes it; 1 after OK, 0 after Cancel.
    int DoIt();

    QTableView* fileTable() const { return mFileTable; }
    QLabel* statusText() const { return mStatusText; }
    QPushButton* okButton() const { return mOKButton; }
    QPushButton* cancelButton() const { return mCancelButton; }

public slots:
    void onOK();
    void onCancel();

private:
    QNBMapDOSTypesController(QNBDOSMappingData& mapping, QWidget* parent);
    void windowDidLoad();

    QNBDOSMappingData& mDOSTypesMapping;
    QTableView* mFileTable;
    QLabel* mStatusText;
    QPushButton* mOKButton;
    QPushButton* mCancelButton;
};
