#include "app/media/QNBMapDOSTypesController.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <cstring>

#include "app/media/DOSMappingPictures.h"
#include "media/QNBDOSFolderRegistry.h"
#include "media/QNBDOSMappingData.h"
#include "platform/Alerts.h"
#include "platform/LocalizedQString.h"
#include "platform/LocalizedStrings.h"
#include "platform/ShownText.h"

namespace {

using Controller = QNBMapDOSTypesController;

constexpr const char* kColumnIdentifiers[Controller::kColumnCount] = {"File", "Valid", "Type", "Store", "Address"};
// The status column shows only its pictures and has no title.
constexpr const char* kColumnTitles[Controller::kColumnCount] = {
    TEXT_KEY("DOSMappingFileColumn"), nullptr, TEXT_KEY("DOSMappingTypeColumn"), TEXT_KEY("DOSMappingStoreColumn"),
    TEXT_KEY("DOSMappingAddressColumn")};

// The format menu: host format 0, a separator, then formats 1 and 2. Each row's tag is the
// host format it chooses (-1 for the separator).
constexpr int kFormatOfStoreRow[] = {0, -1, 1, 2};
constexpr int kStoreRowOfFormat[] = {0, 2, 3};
constexpr const char* kStoreTitles[] = {TEXT_KEY("DOSMappingStoreAsIs"), nullptr, TEXT_KEY("DOSMappingStoreText"),
                                        TEXT_KEY("DOSMappingStoreBinary")};
constexpr int kStoreRows = 4;

int TypeMenuRow(char type)
{
    const char* found = type ? std::strchr(Controller::kTypeMenu, type) : nullptr;
    return found ? int(found - Controller::kTypeMenu) : -1;
}

// The format menu's items a type allows: as is for B and T, text for T, headerless for B.
bool FormatAllowed(int format, char type)
{
    switch (format) {
    case 0:
        return type == 'B' || type == 'T';
    case 1:
        return type == 'T';
    case 2:
        return type == 'B';
    default:
        return false;
    }
}

// A key of the string table (marked with TEXT_KEY where it is written) as the widgets take it.

// The mapping as the table shows it; an edit goes straight into the mapping.
class MappingTableModel : public QAbstractTableModel {
public:
    MappingTableModel(QNBDOSMappingData& mapping, QObject* parent) : QAbstractTableModel(parent), mMapping(mapping) {}

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(mMapping.count()); }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : Controller::kColumnCount; }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || section < 0 || section >= Controller::kColumnCount)
            return {};
        if (role == Qt::DisplayRole)
            return kColumnTitles[section] ? LocalizedQText(kColumnTitles[section]) : QString();
        if (role == Controller::kColumnIdentifierRole)
            return QString(kColumnIdentifiers[section]);
        return {};
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid())
            return {};
        size_t row = size_t(index.row());
        bool valid = mMapping.validAtIndex(row);
        char type = mMapping.dosFileTypeAtIndex(row);
        int64_t format = mMapping.macFormatAtIndex(row);
        switch (index.column()) {
        case Controller::kFileColumn:
            if (role == Qt::DisplayRole || role == Qt::EditRole)
                return QString::fromStdString(mMapping.filenameAtIndex(row));
            break;
        case Controller::kValidColumn:
            if (role == Qt::DecorationRole)
                return DOSMappingPicture(!valid ? "RedCross" : mMapping.verifiedAtIndex(row) ? "GreenCircle" : "NonVerified");
            break;
        case Controller::kTypeColumn:
            if (valid && TypeMenuRow(type) >= 0) {
                if (role == Qt::EditRole)
                    return TypeMenuRow(type);
                if (role == Qt::DisplayRole)
                    return QString(QChar(type));
            }
            break;
        case Controller::kStoreColumn:
            if (valid && (type == 'B' || type == 'T') && format >= 0 && format <= 2) {
                if (role == Qt::EditRole)
                    return kStoreRowOfFormat[format];
                if (role == Qt::DisplayRole)
                    return LocalizedQText(kStoreTitles[kStoreRowOfFormat[format]]);
            }
            break;
        case Controller::kAddressColumn:
            if (valid && type == 'B' && format == 2 && (role == Qt::DisplayRole || role == Qt::EditRole))
                return QString::fromStdString(Format("$%04X", mMapping.startingAddressAtIndex(row)));
            break;
        }
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        if (!index.isValid())
            return Qt::NoItemFlags;
        size_t row = size_t(index.row());
        bool valid = mMapping.validAtIndex(row);
        char type = mMapping.dosFileTypeAtIndex(row);
        Qt::ItemFlags flags = Qt::ItemIsEnabled;
        // Only a DOS file can be selected: the rest are shown so the user sees why the
        // folder cannot be mounted.
        if (valid)
            flags |= Qt::ItemIsSelectable;
        bool editable = false;
        switch (index.column()) {
        case Controller::kFileColumn:
            editable = true;  // the name can be selected and copied; setData keeps it
            break;
        case Controller::kTypeColumn:
            editable = valid;
            break;
        case Controller::kStoreColumn:
            editable = valid && (type == 'B' || type == 'T');
            break;
        case Controller::kAddressColumn:
            editable = valid && type == 'B' && mMapping.macFormatAtIndex(row) == 2;
            break;
        }
        return editable ? flags | Qt::ItemIsEditable : flags;
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (!index.isValid() || role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable))
            return false;
        size_t row = size_t(index.row());
        switch (index.column()) {
        case Controller::kTypeColumn: {
            int menuRow = value.toInt();
            if (menuRow < 0 || menuRow >= int(std::strlen(Controller::kTypeMenu)))
                return false;
            mMapping.setDosFileType(Controller::kTypeMenu[menuRow], row);
            break;
        }
        case Controller::kStoreColumn: {
            int menuRow = value.toInt();
            if (menuRow < 0 || menuRow >= kStoreRows || kFormatOfStoreRow[menuRow] < 0)
                return false;
            mMapping.setMacFormat(kFormatOfStoreRow[menuRow], row);
            break;
        }
        case Controller::kAddressColumn: {
            int64_t address = 0;
            if (!ParseStartingAddress(value.toString().toStdString(), address, 0, 65535)) {
                // After the edit has ended, so the alert does not run inside the editor's commit.
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        auto* table = qobject_cast<QWidget*>(QObject::parent());
                        RunCriticalAlert(table ? table->window() : nullptr, std::nullopt,
                                         LocalizedFormat("WrongStartingAddressErr"), std::nullopt, std::nullopt);
                    },
                    Qt::QueuedConnection);
                return false;
            }
            mMapping.setStartingAddress(address, row);
            break;
        }
        default:
            return false;
        }
        // A new type can change the host format, and with it which cells have a value.
        emit dataChanged(this->index(index.row(), 0), this->index(index.row(), Controller::kColumnCount - 1));
        return true;
    }

private:
    QNBDOSMappingData& mMapping;
};

// The type and format cells look like pop-up buttons and edit through a menu; the format
// menu offers only the formats the row's type allows.
class MappingDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (!IsMenuColumn(index.column()))
            return QStyledItemDelegate::createEditor(parent, option, index);
        auto* menu = new QComboBox(parent);
        if (index.column() == Controller::kTypeColumn) {
            for (const char* letter = Controller::kTypeMenu; *letter; ++letter)
                menu->addItem(QString(QChar(*letter)));
        } else {
            char type = TypeOfRow(index);
            auto* items = qobject_cast<QStandardItemModel*>(menu->model());
            for (int row = 0; row < kStoreRows; ++row) {
                if (kFormatOfStoreRow[row] < 0) {
                    menu->insertSeparator(row);
                    continue;
                }
                menu->addItem(LocalizedQText(kStoreTitles[row]), kFormatOfStoreRow[row]);
                items->item(row)->setEnabled(FormatAllowed(kFormatOfStoreRow[row], type));
            }
        }
        auto* self = const_cast<MappingDelegate*>(this);
        connect(menu, &QComboBox::currentIndexChanged, self, [self, menu] { emit self->commitData(menu); });
        connect(menu, &QComboBox::activated, self, [self, menu] { emit self->closeEditor(menu); });
        // One click on the cell opens the menu, as on a pop-up button.
        QTimer::singleShot(0, menu, &QComboBox::showPopup);
        return menu;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        if (auto* menu = qobject_cast<QComboBox*>(editor)) {
            QSignalBlocker quiet(menu);
            menu->setCurrentIndex(index.data(Qt::EditRole).toInt());
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        if (auto* menu = qobject_cast<QComboBox*>(editor)) {
            model->setData(index, menu->currentIndex(), Qt::EditRole);
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QVariant menuRow = index.data(Qt::EditRole);
        if (!IsMenuColumn(index.column()) || !menuRow.isValid()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        QStyleOptionViewItem item(option);
        initStyleOption(&item, index);
        item.text.clear();
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
        QStyleOptionComboBox button;
        button.rect = option.rect.adjusted(2, 1, -2, -1);
        button.palette = option.palette;
        button.state = QStyle::State_Enabled;
        button.currentText = index.data(Qt::DisplayRole).toString();
        button.frame = true;
        style->drawComplexControl(QStyle::CC_ComboBox, &button, painter, widget);
        style->drawControl(QStyle::CE_ComboBoxLabel, &button, painter, widget);
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.column() == Controller::kValidColumn)
            option->decorationAlignment = Qt::AlignCenter;
    }

private:
    static bool IsMenuColumn(int column)
    {
        return column == Controller::kTypeColumn || column == Controller::kStoreColumn;
    }
    static char TypeOfRow(const QModelIndex& index)
    {
        QString letter = index.siblingAtColumn(Controller::kTypeColumn).data(Qt::DisplayRole).toString();
        return letter.size() == 1 ? char(letter[0].toLatin1()) : '\0';
    }
};

} // namespace

std::unique_ptr<QNBMapDOSTypesController> QNBMapDOSTypesController::NewMapDOSTypesController(
    QNBDOSMappingData& mapping, QWidget* parent)
{
    return std::unique_ptr<QNBMapDOSTypesController>(new QNBMapDOSTypesController(mapping, parent));
}

int QNBMapDOSTypesController::Run(QNBDOSMappingData& mapping, QWidget* parent)
{
    return NewMapDOSTypesController(mapping, parent)->DoIt();
}

QNBMapDOSTypesController::QNBMapDOSTypesController(QNBDOSMappingData& mapping, QWidget* parent)
    : QDialog(parent),
      mDOSTypesMapping(mapping),
      mFileTable(new QTableView(this)),
      mStatusText(new QLabel(this)),
      mOKButton(nullptr),
      mCancelButton(nullptr)
{
    setObjectName("MapDOSTypes");
    setWindowModality(Qt::ApplicationModal);

    mStatusText->setWordWrap(true);
    mStatusText->setTextFormat(Qt::PlainText);

    mFileTable->setModel(new MappingTableModel(mapping, mFileTable));
    mFileTable->setItemDelegate(new MappingDelegate(mFileTable));
    mFileTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    mFileTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    mFileTable->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                                QAbstractItemView::EditKeyPressed);
    connect(mFileTable, &QTableView::clicked, this, [this](const QModelIndex& index) {
        if (index.column() == kTypeColumn || index.column() == kStoreColumn)
            mFileTable->edit(index);
    });
    mFileTable->verticalHeader()->hide();
    mFileTable->verticalHeader()->setDefaultSectionSize(QComboBox().sizeHint().height() + 2);
    mFileTable->setShowGrid(false);
    mFileTable->setAlternatingRowColors(true);
    QHeaderView* header = mFileTable->horizontalHeader();
    header->setSectionResizeMode(kFileColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(kValidColumn, QHeaderView::Fixed);
    header->resizeSection(kValidColumn, 28);
    header->resizeSection(kTypeColumn, 64);
    header->resizeSection(kStoreColumn, 190);
    header->resizeSection(kAddressColumn, 100);

    auto* buttons = new QDialogButtonBox(this);
    mCancelButton = buttons->addButton(LocalizedQText(TEXT_KEY("CancelButtonText")), QDialogButtonBox::RejectRole);
    mOKButton = buttons->addButton(LocalizedQText(TEXT_KEY("OKButtonText")), QDialogButtonBox::AcceptRole);
    mOKButton->setDefault(true);
    connect(mOKButton, &QPushButton::clicked, this, &QNBMapDOSTypesController::onOK);
    connect(mCancelButton, &QPushButton::clicked, this, &QNBMapDOSTypesController::onCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(mStatusText);
    layout->addWidget(mFileTable, 1);
    layout->addWidget(buttons);
    resize(640, 400);

    windowDidLoad();
}

void QNBMapDOSTypesController::windowDidLoad()
{
    mFileTable->clearSelection();
    setWindowTitle(QString::fromStdString(
        Format("%@ - %@", LocalizedText("MapDOSTypesTitle"), ShownName(mDOSTypesMapping.getFolderName()))));
    bool mounted = QNBDOSFolderRegistry::Default().isDOSFolderRegistered(mDOSTypesMapping.directoryPath());
    mStatusText->setText(LocalizedQText(mounted ? TEXT_KEY("MappedFolderMountedText") : TEXT_KEY("MappedFolderNotMountedText")));
}

int QNBMapDOSTypesController::DoIt()
{
    int code = exec();
    close();
    return code == 1 ? 1 : 0;
}

void QNBMapDOSTypesController::onOK()
{
    mDOSTypesMapping.setAllVerified();
    done(1);
}

void QNBMapDOSTypesController::onCancel() { done(0); }
