// The machine window's toolbar.
#include <QMainWindow>
#include <QToolBar>

#include "app/document/QNBDocToolbarDelegate.h"
#include "app/document/QNBDocument.h"
#include "app/document/QNBDocumentActions.h"

void QNBDocument::installToolbar()
{
    QMainWindow* window = mainWindow();
    if (!window)
        return;
    auto* toolbar = new QToolBar(window);
    window->addToolBar(Qt::TopToolBarArea, toolbar);
    mTBDelegate =
        QNBDocToolbarDelegate::CreateDocToolbarDelegateFor(*toolbar, std::make_unique<QNBDocumentActions>(*this));
}

void QNBDocument::validateToolbarItems()
{
    if (auto* toolbar = dynamic_cast<QNBDocToolbarDelegate*>(mTBDelegate.get()))
        toolbar->validateItems();
}
