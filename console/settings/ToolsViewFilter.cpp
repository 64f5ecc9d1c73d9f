/*
 * Builds the filter dialog from one CriteriaFields editor plus Save and Cancel buttons, which
 * accept or reject it. An object record fills the fields; anything else starts a new filter named
 * "New Filter".
 */
#include "settings/ToolsViewFilter.h"

#include "settings/CriteriaFields.h"
#include "widgets/ControlName.h"
#include "widgets/SheetButtons.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace kp {

ToolsViewFilter::ToolsViewFilter(QWidget* parent, const std::optional<nlohmann::json>& record)
    : QDialog(parent), original_(record) {
    nameControl(this, QStringLiteral("filterView"));
    setWindowTitle(tr("Filter"));
    fields_ = new CriteriaFields(QStringLiteral("filter"), this);
    auto* buttons = new SheetButtons(this, tr("Save"));
    connect(buttons->saveButton(), &QPushButton::clicked, this, &ToolsViewFilter::onSave);
    connect(buttons->cancelButton(), &QPushButton::clicked, this, &ToolsViewFilter::onCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fields_);
    layout->addSpacing(8);
    layout->addWidget(buttons);
    setMinimumWidth(420);

    if (original_ && original_->is_object()) {
        fields_->setRecord(*original_);
    } else {
        fields_->setNew(QStringLiteral("New Filter"));
    }
    // The focus stays off the fields, so opening the sheet selects no text.
    buttons->cancelButton()->setFocus();
}

nlohmann::json ToolsViewFilter::record() const {
    // Starts from the original object, so keys the fields do not write survive. A missing or
    // non-object original starts from an empty object.
    nlohmann::json result = (original_ && original_->is_object()) ? *original_ : nlohmann::json::object();
    // Keys the fields write replace the same keys in the original.
    fields_->writeInto(result);
    return result;
}

} // namespace kp
