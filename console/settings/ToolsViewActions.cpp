/*
 * Runs the Actions page: a record list of actions, with the criteria columns plus a Work column
 * and edits made in the action sheet, followed by links to the mail sheets and by Save and Cancel.
 * On appearing, the page reads the settings document into settings_ and shows its actionsArray.
 * Save puts the list back into that copy and saves the whole document. When a mail server or mail
 * format sheet is accepted, the page rereads the document so its copy keeps their keys.
 */
#include "settings/ToolsViewActions.h"

#include "Settings.h"
#include "app/AppDelegate.h"
#include "core/RecordTableModel.h"
#include "settings/ActionView.h"
#include "settings/ActionsEmailFormat.h"
#include "settings/ActionsEmailServer.h"
#include "settings/ActionsEmailTest.h"
#include "settings/CriteriaFields.h"
#include "widgets/ControlName.h"
#include "widgets/LinkButton.h"
#include "widgets/PageTitle.h"
#include "widgets/RecordListEditor.h"
#include "widgets/SheetButtons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace kp {
namespace {

// A kind of work counts only when its key holds a non-empty object. A missing key, a value that is
// not an object, an empty object, or a record that is not itself an object all count as none.
bool hasWork(const nlohmann::json& record, const char* key) {
    if (!record.is_object()) {
        return false;
    }
    auto it = record.find(key);
    return it != record.end() && it->is_object() && !it->empty();
}

// The kinds are listed in fixed order: a record with runCommand and setEvent objects shows
// "command, system log". A record with no work gives an empty cell.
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
    if (hasWork(record, "forwardEvent")) {
        kinds << ToolsViewActions::tr("forwarding");
    }
    return kinds.join(QStringLiteral(", "));
}

} // namespace

ToolsViewActions::ToolsViewActions(AppDelegate& app, QWidget* parent) : ConsolePage(app, parent) {
    auto* title = new PageTitle(tr("Actions"), QStringLiteral("actionsTitle"), this);
    auto* note =
        namedLabel(tr("For every stored event, each action whose criteria match runs its command, sends "
                      "its mail, writes its system log entry and forwards the event to its collector."),
                   QStringLiteral("actionsNote"), this);
    note->setWordWrap(true);

    std::vector<RecordTableModel::Column> columns = criteriaColumns();
    columns.push_back({tr("Work"), workText});
    actions_ =
        new RecordListEditor(std::move(columns),
                             {QStringLiteral("actionsTable"), tr("Actions"), QStringLiteral("actionsAdd"),
                              QStringLiteral("actionsEdit"), QStringLiteral("actionsRemove")},
                             RecordListEditor::Removal::EqualRecords, this);
    actions_->useSheet<ActionView>();
    actions_->setSheetParent(this);
    // Any edit in the list enables Save, and willAppear disables it again, so the page cannot be
    // saved before an edit.
    connect(actions_, &RecordListEditor::edited, this, [this] { saveButton_->setEnabled(true); });

    auto* mailCaption = namedLabel(tr("Mail of the actions:"), QStringLiteral("emailCaption"), this);
    // Returns a link named `name` whose click runs the given member.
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

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(10);
    layout->addWidget(title);
    layout->addWidget(note);
    layout->addWidget(actions_, 1);
    layout->addLayout(links);
    layout->addWidget(buttons);
}

// Starts from an empty object and an empty list, so an unreadable document, or one without an
// actionsArray array, shows no actions. A document that is read is kept whole, so Save writes its
// other keys back.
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
    actions_->setArray(actionsArray);
    actions_->table()->setFocus();
}

QDialog* ToolsViewActions::sheet() const {
    // sheet_ is a QPointer, so it reads null once a presented sheet has been deleted. In that case
    // the list's own action sheet is returned instead.
    return sheet_ != nullptr ? sheet_.data() : actions_->sheet();
}

const RecordTableModel& ToolsViewActions::actions() const {
    return *actions_->model();
}

QTableView* ToolsViewActions::actionsTable() const {
    return actions_->table();
}

// Each presented sheet deletes itself after it finishes. open() returns at once, so the handlers
// connected to the sheet run later.
void ToolsViewActions::present(QDialog* sheet) {
    sheet_ = sheet;
    connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    sheet->open();
}

void ToolsViewActions::automaticActions(bool add) {
    actions_->openSheet(add);
}

void ToolsViewActions::removeActions() {
    actions_->removeSelected();
}

void ToolsViewActions::emailServer() {
    auto* sheet = new ActionsEmailServer(app().settings(), this);
    // Only an accepted sheet makes the page reread the document, so a cancelled one leaves
    // settings_ as it was.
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

// No accepted handler is connected here, so settings_ is not reread after the test sheet closes.
void ToolsViewActions::emailTest() {
    present(new ActionsEmailTest(app().settings(), app().state(), this));
}

// The list replaces actionsArray in the document copy, so keys read in willAppear or taken from
// the mail sheets are saved along with it. If saving fails, the page stays and shows the reason;
// if it succeeds, the page leaves.
void ToolsViewActions::onSave() {
    settings_["actionsArray"] = actions_->array();
    if (const Outcome saved = app().settings().saveSettings(settings_); !saved) {
        showFailure(tr("The actions could not be saved."), saved.reason());
        return;
    }
    leavePage();
}

} // namespace kp
