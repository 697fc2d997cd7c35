#include "app/config/QNBConfigPopUp.h"

#include <QComboBox>
#include <QStandardItemModel>

void QNBConfigFillPopUp(QComboBox* popUp, int count, const std::function<std::optional<std::string>(int)>& title)
{
    for (int index = 0; index < count; ++index) {
        if (std::optional<std::string> text = title(index))
            popUp->addItem(QString::fromStdString(*text));
        else
            popUp->insertSeparator(index);
    }
}

void QNBConfigEnablePopUpEntry(QComboBox* popUp, int index, bool enabled)
{
    auto* model = qobject_cast<QStandardItemModel*>(popUp->model());
    if (QStandardItem* item = model ? model->item(index) : nullptr)
        item->setEnabled(enabled);
}
