#include "settings/ToolsViewActions.h"

#include "Settings.h"
#include "app/AppDelegate.h"
#include "core/RecordTableModel.h"
#include "settings/ActionView.h"
#include "settings/ActionsEmailFormat.h"
#include "settings/ActionsEmailServer.h"
#include "settings/ActionsEmailTest.h"
#include "widgets/ControlName.h"
#include "widgets/LinkButton.h"
#include "widgets/PageTitle.h"
#include "widgets/RecordTableView.h"
#include "widgets/SheetButtons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace kp {
namespace {

QString hostText(const nlohmann::json& record) {
    return RecordTableModel::textOf(record, "IP") + QLatin1Char('/') +
           QString::fromStdString(json_read::maskText(record).value_or(""));
}

bool hasWork(const nlohmann::json& record, const char* key) {
    if (!record.is_object()) {
        return false;
    }
    auto it = record.find(key);
    return it != record.end() && it->is_object() && !it->empty();
}

QString workText(const nlohmann::json& record) {
    QStringList kinds;
    if (hasWork(record, "runCommand")) {
        kinds << ToolsViewActions::tr("command");
    }
    if (hasWork(record, "sendEmail")) {
        kinds << ToolsViewActions::tr("mail");
    }
    if (hasWork(record, "setEvent")) {
        kinds << ToolsViewActions::tr("system log");
    }
    return kinds.join(QStringLiteral(", "));
}

} // namespace

ToolsViewActions::ToolsViewActions(AppDelegate& app, QWidget* parent) : ConsolePage(app, parent) {
    auto* title = new PageTitle(tr("Actions"), QStringLiteral("actionsTitle"), this);
    auto* note =
        namedLabel(tr("For every stored event, each action whose criteria match runs its command, sends "
                      "its mail and writes its system log entry."),
                   QStringLiteral("actionsNote"), this);
    note->setWordWrap(true);

    actionsController_ = new RecordTableModel({RecordTableModel::keyColumn(tr("Name"), "Name"),
                                               {tr("Host"), hostText},
                                               RecordTableModel::keyColumn(tr("Facility"), "Facility"),
                                               RecordTableModel::keyColumn(tr("Severity"), "Severity"),
                                               RecordTableModel::keyColumn(tr("Message"), "Message"),
                                               {tr("Work"), workText}},
                                              this);
    actionsTable_ = new RecordTableView(this);
    nameControl(actionsTable_, QStringLiteral("actionsTable"), tr("Actions"));
    actionsTable_->setModel(actionsController_);
    connect(actionsTable_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ToolsViewActions::updateButtons);
    connect(actionsController_, &QAbstractItemModel::modelReset, this, &ToolsViewActions::updateButtons);
    connect(actionsTable_, &QTableView::doubleClicked, this, [this] { automaticActions(false); });

    auto* add = new QPushButton(tr("Add"), this);
    nameControl(add, QStringLiteral("actionsAdd"));
    connect(add, &QPushButton::clicked, this, [this] { automaticActions(true); });
    actionsEdit_ = new QPushButton(tr("Edit"), this);
    nameControl(actionsEdit_, QStringLiteral("actionsEdit"));
    connect(actionsEdit_, &QPushButton::clicked, this, [this] { automaticActions(false); });
    actionsRemove_ = new QPushButton(tr("Remove"), this);
    nameControl(actionsRemove_, QStringLiteral("actionsRemove"));
    connect(actionsRemove_, &QPushButton::clicked, this, &ToolsViewActions::removeActions);

    auto* mailCaption = namedLabel(tr("Mail of the actions:"), QStringLiteral("emailCaption"), this);
    auto addLink = [&](const QString& text, const char* name, void (ToolsViewActions::*open)()) {
        auto* link = new LinkButton(text, this);
        nameControl(link, QLatin1String(name));
        connect(link, &LinkButton::clicked, this, open);
        return link;
    };
    auto* links = new QHBoxLayout;
    links->addWidget(mailCaption);
    links->addWidget(addLink(tr("Mail server"), "emailServer", &ToolsViewActions::emailServer));
    links->addWidget(addLink(tr("Mail format"), "emailFormat", &ToolsViewActions::emailFormat));
    links->addWidget(addLink(tr("Send a test mail"), "emailTest", &ToolsViewActions::emailTest));
    links->addStretch();

    auto* buttons = new SheetButtons(this, tr("Save"));
    saveButton_ = buttons->saveButton();
    connect(saveButton_, &QPushButton::clicked, this, &ToolsViewActions::onSave);
    connect(buttons->cancelButton(), &QPushButton::clicked, this, &ToolsViewActions::onCancel);

    auto* side = new QVBoxLayout;
    side->addWidget(add);
    side->addWidget(actionsEdit_);
    side->addWidget(actionsRemove_);
    side->addStretch();
    auto* tableRow = new QHBoxLayout;
    tableRow->addWidget(actionsTable_, 1);
    tableRow->addLayout(side);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(10);
    layout->addWidget(title);
    layout->addWidget(note);
    layout->addLayout(tableRow, 1);
    layout->addLayout(links);
    layout->addWidget(buttons);
    updateButtons();
}

void ToolsViewActions::willAppear() {
    saveButton_->setEnabled(false);
    settings_ = nlohmann::json::object();
    nlohmann::json actionsArray = nlohmann::json::array();
    if (auto document = app().settings().readDocument()) {
        settings_ = std::move(*document);
        auto it = settings_.find("actionsArray");
        if (it != settings_.end() && it->is_array()) {
            actionsArray = *it;
        }
    }
    actionsController_->setArray(actionsArray);
    actionsTable_->clearSelection();
    actionsTable_->setFocus();
}

void ToolsViewActions::updateButtons() {
    const bool selected = actionsTable_->selectionModel()->hasSelection();
    actionsEdit_->setEnabled(selected);
    actionsRemove_->setEnabled(selected);
}

void ToolsViewActions::present(QDialog* sheet) {
    sheet_ = sheet;
    connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    sheet->open();
}

void ToolsViewActions::automaticActions(bool add) {
    if (add) {
        actionsTable_->clearSelection();
        updateButtons();
    }
    std::optional<std::size_t> row;
    std::optional<nlohmann::json> record;
    const auto selected = actionsTable_->selectionModel()->selectedRows();
    if (!selected.isEmpty()) {
        const auto index = static_cast<std::size_t>(selected.first().row());
        if (index < actionsController_->records().size()) {
            row = index;
            record = actionsController_->records()[index];
        }
    }
    auto* sheet = new ActionView(this, record);
    connect(sheet, &QDialog::accepted, this, [this, row, sheet] {
        if (row) {
            actionsController_->replace(*row, sheet->record());
        } else {
            actionsController_->append(sheet->record());
            actionsTable_->clearSelection();
        }
        saveButton_->setEnabled(true);
    });
    present(sheet);
}

void ToolsViewActions::removeActions() {
    const auto selected = actionsTable_->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        return;
    }
    actionsController_->removeEqualTo(static_cast<std::size_t>(selected.first().row()));
    actionsTable_->clearSelection();
    updateButtons();
    saveButton_->setEnabled(true);
}

void ToolsViewActions::emailServer() {
    auto* sheet = new ActionsEmailServer(app().settings(), this);
    connect(sheet, &QDialog::accepted, this, &ToolsViewActions::takeMailSettings);
    present(sheet);
}

void ToolsViewActions::emailFormat() {
    auto* sheet = new ActionsEmailFormat(app().settings(), this);
    connect(sheet, &QDialog::accepted, this, &ToolsViewActions::takeMailSettings);
    present(sheet);
}

void ToolsViewActions::takeMailSettings() {
    // The mail sheet has just written the document; the page's copy takes the new mail keys, so
    // that saving the page afterwards does not put the old ones back.
    if (auto document = app().settings().readDocument()) {
        settings_ = std::move(*document);
    }
}

void ToolsViewActions::emailTest() {
    present(new ActionsEmailTest(app().settings(), app().state(), this));
}

void ToolsViewActions::onSave() {
    settings_["actionsArray"] = actionsController_->array();
    if (const Outcome saved = app().settings().saveSettings(settings_); !saved) {
        showFailure(tr("The actions could not be saved."), saved.reason());
        return;
    }
    leavePage();
}

} // namespace kp
