#include "SettingsPageFixture.h"
#include "core/RecordTableModel.h"
#include "settings/ActionCommandEmail.h"
#include "settings/ActionCommandEvent.h"
#include "settings/ActionCommandRun.h"
#include "settings/ActionView.h"
#include "settings/ActionsEmailServer.h"
#include "settings/RecipientsEditor.h"
#include "settings/ToolsViewActions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

namespace kp::test {
namespace {

using nlohmann::json;
using Work = ActionView::Work;

const json kRun = {
    {"Command", "/usr/bin/logger"}, {"Arguments", "$priority $message"}, {"Environment", "A:1"}};
const json kMail = {{"Recipients", json::array({"ops@example.org"})}};
const json kEvent = {{"Type", "Error"}, {"Format", "$host: $message"}};
const json kAction = {
    {"Name", "Disk"},      {"IP", "10.0.0.0"},    {"Mask", "8"},        {"Facility", "*"},
    {"Severity", "Error"}, {"Message", "*disk*"}, {"runCommand", kRun}, {"sendEmail", json::object()},
    {"setEvent", kEvent}};

class ActionsPage : public SettingsPageFixture {
protected:
    void SetUp() override {
        SettingsPageFixture::SetUp();
        page_ = std::make_unique<ToolsViewActions>(app(), nullptr);
    }
    void TearDown() override {
        page_.reset();
        SettingsPageFixture::TearDown();
    }

    void show() {
        page_->willAppear();
        pipeMessages();
    }
    bool saveEnabled() { return control<QPushButton>(page_.get(), "saveButton")->isEnabled(); }
    // Opens the action sheet: for the row `row`, or for a new action.
    ActionView* openAction(std::optional<int> row = std::nullopt) {
        if (row) {
            page_->actionsTable()->selectRow(*row);
            page_->automaticActions(false);
        } else {
            page_->automaticActions(true);
        }
        auto* sheet = qobject_cast<ActionView*>(page_->sheet());
        EXPECT_NE(sheet, nullptr);
        return sheet;
    }
    // Ticks the box of `kind` as the user does, which opens its work sheet.
    template <typename Sheet> Sheet* tick(ActionView* action, Work kind) {
        action->box(kind)->click();
        auto* sheet = qobject_cast<Sheet*>(action->workSheet());
        EXPECT_NE(sheet, nullptr);
        return sheet;
    }
    json savedActions() {
        page_->onSave();
        return document()["actionsArray"];
    }

    std::unique_ptr<ToolsViewActions> page_;
};

TEST_F(ActionsPage, WithoutDocumentShowsNoActionsAndSaveWritesOnlyTheList) {
    show();
    EXPECT_EQ(page_->actions().rowCount(), 0);
    EXPECT_FALSE(saveEnabled());
    EXPECT_FALSE(control<QPushButton>(page_.get(), "actionsEdit")->isEnabled());
    page_->onSave();
    EXPECT_EQ(document(), (json{{"actionsArray", json::array()}}));
    expectOneRead();
}

TEST_F(ActionsPage, SaveChangesOnlyTheListAndCancelWritesNothing) {
    const json others = {{"actionsEmailPort", 587},
                         {"includeFiltersArray", json::array({{{"Name", "f"}}})},
                         {"unknownKey", {{"deep", json::array({true})}}}};
    writeDocument(others);
    show();
    EXPECT_EQ(page_->actions().rowCount(), 0);
    openAction()->onSave();
    const auto before = documentBytes();
    QSignalSpy leave(page_.get(), &ConsolePage::pageRequested);
    page_->onCancel();
    EXPECT_EQ(documentBytes(), before);
    EXPECT_TRUE(pipeMessages().empty());
    EXPECT_EQ(leave.size(), 1);

    show();
    openAction()->onSave();
    const json saved = savedActions();
    EXPECT_EQ(document(), with(others, {{"actionsArray", saved}}));
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], (json{{"Name", "New Action"},
                              {"IP", "0.0.0.0"},
                              {"Mask", "0"},
                              {"Facility", "*"},
                              {"Severity", "*"},
                              {"Message", "*"},
                              {"runCommand", json::object()},
                              {"sendEmail", json::object()},
                              {"setEvent", json::object()}}));
    expectOneRead();
}

TEST_F(ActionsPage, NewActionWithAllThreeKindsOfWorkIsStoredWithNineKeys) {
    show();
    ActionView* action = openAction();
    ASSERT_NE(action, nullptr);
    control<QLineEdit>(action, "actionName")->setText("Everything");

    auto* run = tick<ActionCommandRun>(action, Work::Run);
    ASSERT_NE(run, nullptr);
    control<QLineEdit>(run, "taskCommand")->setText("/usr/bin/touch");
    control<QLineEdit>(run, "taskArguments")->setText("/tmp/$host");
    control<QPlainTextEdit>(run, "taskEnvironment")->setPlainText("LANG:C\nTZ:UTC");
    run->onSave();

    auto* mail = tick<ActionCommandEmail>(action, Work::Email);
    ASSERT_NE(mail, nullptr);
    for (const char* address : {"a@example.org", "a@example.org"}) {
        QTest::keyClicks(mail->recipients().recipientEmail(), address);
        control<QPushButton>(mail, "addRecipient")->click();
    }
    mail->onSave();

    auto* event = tick<ActionCommandEvent>(action, Work::Event);
    ASSERT_NE(event, nullptr);
    control<QComboBox>(event, "eventType")->setCurrentText("Fault");
    control<QPlainTextEdit>(event, "eventFormat")->setPlainText("$priority from $host");
    event->onSave();

    for (Work kind : {Work::Run, Work::Email, Work::Event}) {
        EXPECT_TRUE(action->box(kind)->isChecked());
    }
    action->onSave();
    EXPECT_TRUE(saveEnabled());
    const json saved = savedActions();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(
        saved[0],
        (json{
            {"Name", "Everything"},
            {"IP", "0.0.0.0"},
            {"Mask", "0"},
            {"Facility", "*"},
            {"Severity", "*"},
            {"Message", "*"},
            {"runCommand",
             {{"Command", "/usr/bin/touch"}, {"Arguments", "/tmp/$host"}, {"Environment", "LANG:C\nTZ:UTC"}}},
            {"sendEmail", {{"Recipients", json::array({"a@example.org", "a@example.org"})}}},
            {"setEvent", {{"Type", "Fault"}, {"Format", "$priority from $host"}}}}));
}

TEST_F(ActionsPage, WorkBoxFollowsWhetherItsDictionaryIsEmpty) {
    show();
    ActionView* action = openAction();
    ASSERT_NE(action, nullptr);

    // A ticked box whose sheet is cancelled without content stays off.
    auto* run = tick<ActionCommandRun>(action, Work::Run);
    ASSERT_NE(run, nullptr);
    run->onCancel();
    EXPECT_FALSE(action->box(Work::Run)->isChecked());

    // Saving the run sheet without a command empties the work, whatever else was typed.
    run = tick<ActionCommandRun>(action, Work::Run);
    control<QLineEdit>(run, "taskArguments")->setText("ignored");
    run->onSave();
    EXPECT_FALSE(action->box(Work::Run)->isChecked());
    EXPECT_TRUE(action->work(Work::Run).empty());

    // An event sheet for a new action starts at the first type; an empty text stores nothing.
    auto* event = tick<ActionCommandEvent>(action, Work::Event);
    EXPECT_EQ(control<QComboBox>(event, "eventType")->currentText(),
              ActionCommandEvent::eventTypes().first());
    event->onSave();
    EXPECT_FALSE(action->box(Work::Event)->isChecked());

    // Unticking the mail box empties the mail work at once.
    action->commandEmailText();
    auto* mail = qobject_cast<ActionCommandEmail*>(action->workSheet());
    ASSERT_NE(mail, nullptr);
    mail->recipients().setRecipients({"x@example.org"});
    mail->onSave();
    EXPECT_TRUE(action->box(Work::Email)->isChecked());
    action->box(Work::Email)->click();
    EXPECT_TRUE(action->work(Work::Email).empty());
    action->onSave();
    EXPECT_EQ(savedActions()[0]["sendEmail"], json::object());
}

// A screen reader ticks a work box through its toggle action, which opens the work's sheet; the
// box then shows the outcome without opening the sheet again, and untoggled it empties the work.
TEST_F(ActionsPage, WorkBoxesToggledByAScreenReaderOpenTheirSheetOnce) {
    show();
    ActionView* action = openAction();
    ASSERT_NE(action, nullptr);
    toggleAccessibly(action->box(Work::Run));
    auto* run = qobject_cast<ActionCommandRun*>(action->workSheet());
    ASSERT_NE(run, nullptr);
    setTextAccessibly(control<QLineEdit>(run, "taskCommand"), "/usr/bin/logger");
    run->onSave();
    processDeferredDeletes();
    EXPECT_TRUE(action->box(Work::Run)->isChecked());
    EXPECT_EQ(action->workSheet(), nullptr);
    EXPECT_EQ(action->work(Work::Run)["Command"], "/usr/bin/logger");

    toggleAccessibly(action->box(Work::Run));
    EXPECT_TRUE(action->work(Work::Run).empty());
    EXPECT_EQ(action->workSheet(), nullptr);

    // Opened from its link and saved, the sheet turns the box on, and that opens nothing.
    action->commandRunText();
    run = qobject_cast<ActionCommandRun*>(action->workSheet());
    ASSERT_NE(run, nullptr);
    control<QLineEdit>(run, "taskCommand")->setText("/usr/bin/true");
    run->onSave();
    processDeferredDeletes();
    EXPECT_TRUE(action->box(Work::Run)->isChecked());
    EXPECT_EQ(action->workSheet(), nullptr);
}

// A name that fits a line is shown whole on one: its column is as wide as the names, and cells
// never wrap onto a second line.
TEST_F(ActionsPage, ShortNamesShowWholeOnOneLine) {
    writeDocument({{"actionsArray", json::array({with(kAction, {{"Name", "Mail the operators"}}),
                                                 with(kAction, {{"Name", "New Action"}})})}});
    page_->resize(820, 560);
    page_->show();
    show();
    const QTableView* table = page_->actionsTable();
    const QFontMetrics metrics(table->font());
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        const QString name = table->model()->index(row, 0).data().toString();
        EXPECT_GE(table->columnWidth(0), metrics.horizontalAdvance(name)) << name.toStdString();
        EXPECT_LT(table->rowHeight(row), 2 * metrics.lineSpacing()) << name.toStdString();
    }
    EXPECT_FALSE(table->wordWrap());
}

TEST_F(ActionsPage, MailSheetWithoutRecipientsTellsTheUserAndKeepsItsEarlierList) {
    writeDocument({{"actionsArray", json::array({with(kAction, {{"sendEmail", kMail}})})}});
    show();
    ActionView* action = openAction(0);
    ASSERT_NE(action, nullptr);
    action->commandEmailText();
    auto* mail = qobject_cast<ActionCommandEmail*>(action->workSheet());
    ASSERT_NE(mail, nullptr);
    std::vector<std::pair<QString, QString>> notices;
    mail->setNotice(
        [&](const QString& message, const QString& text) { notices.emplace_back(message, text); });
    mail->recipients().recipientsTable()->selectRow(0);
    control<QPushButton>(mail, "removeRecipient")->click();
    mail->onSave();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, "No recipients selected");
    EXPECT_EQ(notices[0].second, "Please add recipients and try again.");
    EXPECT_TRUE(mail->isVisible());
    EXPECT_EQ(action->work(Work::Email), kMail);
    mail->onCancel();
    EXPECT_TRUE(action->box(Work::Email)->isChecked());
}

TEST_F(ActionsPage, AddButtonOfTheMailSheetIsEnabledOnlyWhileTheFieldHoldsText) {
    RecipientsEditor editor(nullptr);
    auto* add = control<QPushButton>(&editor, "addRecipient");
    EXPECT_FALSE(add->isEnabled());
    QTest::keyClicks(editor.recipientEmail(), "b");
    EXPECT_TRUE(add->isEnabled());
    QTest::keyClick(editor.recipientEmail(), Qt::Key_Backspace);
    EXPECT_FALSE(add->isEnabled());
    // Remove without a selected row does nothing.
    editor.setRecipients({"c@example.org"});
    editor.removeRecipient();
    EXPECT_EQ(editor.recipients(), std::vector<std::string>{"c@example.org"});
}

TEST_F(ActionsPage, EditKeepsNamePlaceAndTheOtherWork) {
    const json first = with(kAction, {{"Name", "First"}});
    const json last = with(kAction, {{"Name", "Last"}});
    writeDocument({{"actionsArray", json::array({first, kAction, last})}});
    show();
    ActionView* action = openAction(1);
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(action->isEditing());
    EXPECT_FALSE(control<QLineEdit>(action, "actionName")->isEnabled());
    EXPECT_TRUE(action->box(Work::Run)->isChecked());
    EXPECT_FALSE(action->box(Work::Email)->isChecked());
    EXPECT_EQ(control<QLineEdit>(action, "actionMask")->text(), "8");

    action->commandEventText();
    auto* event = qobject_cast<ActionCommandEvent*>(action->workSheet());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(control<QComboBox>(event, "eventType")->currentText(), "Error");
    control<QPlainTextEdit>(event, "eventFormat")->setPlainText("changed");
    event->onSave();
    control<QLineEdit>(action, "actionMessage")->setText("*Disk*");
    action->onSave();
    EXPECT_EQ(savedActions(),
              json::array({first,
                           with(kAction, {{"Message", "*Disk*"},
                                          {"setEvent", {{"Type", "Error"}, {"Format", "changed"}}}}),
                           last}));
}

TEST_F(ActionsPage, CancelledActionSheetDropsItsWorkSheetsChanges) {
    writeDocument({{"actionsArray", json::array({kAction})}});
    show();
    ActionView* action = openAction(0);
    ASSERT_NE(action, nullptr);
    action->box(Work::Run)->click();
    EXPECT_TRUE(action->work(Work::Run).empty());
    action->onCancel();
    EXPECT_FALSE(saveEnabled());
    EXPECT_EQ(savedActions(), json::array({kAction}));
}

TEST_F(ActionsPage, RemoveTakesOutTheActionAndItsIdenticalTwins) {
    const json other = with(kAction, {{"Name", "Other"}});
    writeDocument({{"actionsArray", json::array({kAction, other, kAction})}});
    show();
    page_->actionsTable()->selectRow(0);
    control<QPushButton>(page_.get(), "actionsRemove")->click();
    EXPECT_TRUE(saveEnabled());
    EXPECT_EQ(savedActions(), json::array({other}));
}

TEST_F(ActionsPage, MailServerSavedFromThePageSurvivesTheLaterSaveOfThePage) {
    writeDocument({{"actionsArray", json::array()}});
    show();
    openAction()->onSave();
    processDeferredDeletes();
    page_->emailServer();
    auto* server = qobject_cast<ActionsEmailServer*>(page_->sheet());
    ASSERT_NE(server, nullptr);
    control<QLineEdit>(server, "serverName")->setText("smtp.example.org");
    server->onSave();
    page_->onSave();
    const json saved = document();
    EXPECT_EQ(saved["actionsEmailServer"], "smtp.example.org");
    EXPECT_EQ(saved["actionsArray"].size(), 1u);
    EXPECT_EQ(pipeMessages().size(), 2u);
}

} // namespace
} // namespace kp::test
