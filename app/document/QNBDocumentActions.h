#pragma once

#include <optional>
#include <string>

#include "app/document/QNBDocToolbarDelegate.h"

class QNBDocument;

// A machine document's commands by name, as its window's menus and toolbar send them,
// with the validation of their items. One row per command, in QNBDocumentActions.cpp;
// an action without a row is not the document's (its items stay disabled).
class QNBDocumentActions : public IDocToolbarTarget {
public:
    explicit QNBDocumentActions(QNBDocument& document) : mDocument(document) {}

    bool respondsToAction(const std::string& action) const override;
    void performAction(const QNBActionItem& sender) override;
    bool validateAction(QNBActionItem& item) override;
    std::optional<int> speedMode() const override;
    bool isFrozen() const override;

    // Carries out the document's command of that name with no sender, when it has one.
    static bool Perform(QNBDocument& document, const std::string& action);

    QNBDocument& document() const { return mDocument; }

private:
    QNBDocument& mDocument;
};
