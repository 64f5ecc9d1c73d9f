/*
 * Tests the actions settings page and its sheets against a real settings file and command pipe.
 * Each test seeds the document, calls show() to load the page and drain the pipe, then opens
 * action sheets and, from them, work sheets, exactly as the page's buttons do. It checks the list
 * written back, the keys kept untouched and the messages the pipe received. A parameterised table
 * checks how the forwarding sheet accepts or rejects targets, and a last test walks that sheet's
 * tab order.
 */
#include "CaseName.h"
#include "SettingsPageFixture.h"
#include "core/RecordTableModel.h"
#include "settings/ActionCommandEmail.h"
#include "settings/ActionCommandEvent.h"
#include "settings/ActionCommandForward.h"
#include "settings/ActionCommandRun.h"
#include "settings/ActionView.h"
#include "settings/ActionsEmailServer.h"
#include "settings/RecipientsEditor.h"
#include "settings/ToolsViewActions.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <set>

namespace kp::test {
namespace {

using nlohmann::json;
using Work = ActionView::Work;

// Work dictionaries used to seed actions; kAction runs a command and sets an event, and its mail
// work is empty.
const json kRun = {
    {"Command", "/usr/bin/logger"}, {"Arguments", "$priority $message"}, {"Environment", "A:1"}};
const json kMail = {{"Recipients", json::array({"ops@example.org"})}};
const json kEvent = {{"Type", "Error"}, {"Format", "$host: $message"}};
const json kAction = {
    {"Name", "Disk"},      {"IP", "10.0.0.0"},    {"Mask", "8"},        {"Facility", "*"},
    {"Severity", "Error"}, {"Message", "*disk*"}, {"runCommand", kRun}, {"sendEmail", json::object()},
    {"setEvent", kEvent}};
// A record of this console: forwarding, with a key a later console may have added.
const json kForward = {{"Target", "[::1]:2514"}, {"Transport", "relp"}, {"Format", "rfc3164"},
                       {"CA", "/etc/kp/ca.pem"}, {"Certificate", ""},   {"Key", ""},
                       {"Spare", "kept"}};

// Builds the page over the fixture's AppDelegate; every test drives this page_.
class ActionsPage : public SettingsPageFixture {
protected:
    void SetUp() override {
        SettingsPageFixture::SetUp();
        page_ = std::make_unique<ToolsViewActions>(app(), nullptr);
    }
    // The page goes before the fixture's TearDown, which destroys the AppDelegate the page was
    // built over.
    void TearDown() override {
        page_.reset();
        SettingsPageFixture::TearDown();
    }

    // Drains whatever the appearance sent, so that later pipe checks see only the test's own
    // messages.
    void show() {
        page_->willAppear();
        pipeMessages();
    }
    bool saveEnabled() { return control<QPushButton>(page_.get(), "saveButton")->isEnabled(); }
    // Opens the action sheet: for the row `row`, or for a new action.
    ActionView* openAction(std::optional<int> row = std::nullopt) {
        // With a row, the selected action is edited; without one, the same slot adds a new action.
        if (row) {
            page_->actionsTable()->selectRow(*row);
            page_->automaticActions(false);
        } else {
            page_->automaticActions(true);
        }
        // The page holds the sheet it opened; a null cast fails the test and callers then stop on
        // their own ASSERT.
        auto* sheet = qobject_cast<ActionView*>(page_->sheet());
        EXPECT_NE(sheet, nullptr);
        return sheet;
    }
    // Ticks the box of `kind` as the user does, which opens its work sheet.
    template <typename Sheet> Sheet* tick(ActionView* action, Work kind) {
        // A click flips the box and opens the work sheet, which then replaces any earlier one as
        // the action's work sheet.
        action->box(kind)->click();
        auto* sheet = qobject_cast<Sheet*>(action->workSheet());
        EXPECT_NE(sheet, nullptr);
        return sheet;
    }
    json savedActions() {
        // Writes the document, then reads back just the list.
        page_->onSave();
        return document()["actionsArray"];
    }

    std::unique_ptr<ToolsViewActions> page_;
};

// With no document, save still writes a file holding only an empty actionsArray, and the pipe gets
// one message for it.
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
    // Keys of other pages, plus one no console knows, which the save must leave exactly as they
    // were.
    const json others = {{"actionsEmailPort", 587},
                         {"includeFiltersArray", json::array({{{"Name", "f"}}})},
                         {"unknownKey", {{"deep", json::array({true})}}}};
    writeDocument(others);
    show();
    EXPECT_EQ(page_->actions().rowCount(), 0);
    // Adds a new action to the page's list in memory only.
    openAction()->onSave();
    const auto before = documentBytes();
    // Cancel must ask to leave the page, once.
    QSignalSpy leave(page_.get(), &ConsolePage::pageRequested);
    page_->onCancel();
    EXPECT_EQ(documentBytes(), before);
    EXPECT_TRUE(pipeMessages().empty());
    EXPECT_EQ(leave.size(), 1);

    // Showing again reloads the page from the unchanged file, so the cancelled action is gone and
    // one new one is added.
    show();
    openAction()->onSave();
    const json saved = savedActions();
    // Everything but actionsArray equals the seeded document.
    EXPECT_EQ(document(), with(others, {{"actionsArray", saved}}));
    ASSERT_EQ(saved.size(), 1u);
    // A new action's defaults: everything matched, and all three work dictionaries empty.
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

// Fills the run, mail and event sheets in turn and expects each to land in the saved record.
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
    // The same address is added twice and both entries are kept, as the expected Recipients array
    // shows.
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

    // Saving each work sheet with content leaves its box ticked.
    for (Work kind : {Work::Run, Work::Email, Work::Event}) {
        EXPECT_TRUE(action->box(kind)->isChecked());
    }
    action->onSave();
    // An added action enables the page's Save button.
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

// A box's tick follows whether its dictionary is empty, whether the change comes from cancelling,
// saving or clicking the box.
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
    // Saved with the first type and no format text, the event work stays empty and its box
    // unticked.
    event->onSave();
    EXPECT_FALSE(action->box(Work::Event)->isChecked());

    // Unticking the mail box empties the mail work at once.
    action->commandEmailText();
    auto* mail = qobject_cast<ActionCommandEmail*>(action->workSheet());
    ASSERT_NE(mail, nullptr);
    mail->recipients().setRecipients({"x@example.org"});
    mail->onSave();
    EXPECT_TRUE(action->box(Work::Email)->isChecked());
    // This click unticks the box, which empties the work without any sheet.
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
    // The box is ticked here only by the toggle action, never by a mouse click.
    toggleAccessibly(action->box(Work::Run));
    auto* run = qobject_cast<ActionCommandRun*>(action->workSheet());
    ASSERT_NE(run, nullptr);
    setTextAccessibly(control<QLineEdit>(run, "taskCommand"), "/usr/bin/logger");
    run->onSave();
    // Runs the closed sheet's deleteLater so that workSheet() reports none.
    processDeferredDeletes();
    EXPECT_TRUE(action->box(Work::Run)->isChecked());
    EXPECT_EQ(action->workSheet(), nullptr);
    EXPECT_EQ(action->work(Work::Run)["Command"], "/usr/bin/logger");

    // Toggling a ticked box empties the work and opens no sheet.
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

// The sheet shows the record's forwarding, and saves the fields into it, the keys it does not know
// kept; the actions list says that the action forwards.
TEST_F(ActionsPage, ForwardingSheetShowsAndSavesTheRecordsDictionary) {
    writeDocument({{"actionsArray", json::array({with(kAction, {{"forwardEvent", kForward}})})}});
    show();
    // The last column sums up an action's work; here it lists run, event and forwarding, in that
    // order.
    const QString work = page_->actions().index(0, page_->actions().columnCount() - 1).data().toString();
    EXPECT_EQ(work, "command, system log, forwarding");
    ActionView* action = openAction(0);
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(action->box(Work::Forward)->isChecked());
    action->commandForwardText();
    auto* forward = qobject_cast<ActionCommandForward*>(action->workSheet());
    ASSERT_NE(forward, nullptr);
    auto* target = control<QLineEdit>(forward, "forwardTarget");
    auto* transport = control<QComboBox>(forward, "forwardTransport");
    auto* format = control<QComboBox>(forward, "forwardFormat");
    EXPECT_EQ(target->text(), "[::1]:2514");
    EXPECT_EQ(transport->currentData().toString(), "relp");
    EXPECT_EQ(format->currentData().toString(), "rfc3164");
    EXPECT_EQ(control<QLineEdit>(forward, "forwardCA")->text(), "/etc/kp/ca.pem");
    // The TLS key field is enabled under relp; over tcp those fields are disabled, as the table
    // below shows.
    EXPECT_TRUE(control<QLineEdit>(forward, "forwardKey")->isEnabled());

    // Blanks around the target are trimmed on save, so it is stored as "central.example".
    setTextAccessibly(target, " central.example ");
    transport->setCurrentIndex(transport->findData("tls"));
    format->setCurrentIndex(format->findData("rfc5424"));
    control<QLineEdit>(forward, "forwardCertificate")->setText("/etc/kp/client.pem");
    control<QLineEdit>(forward, "forwardKey")->setText("/etc/kp/client.key");
    forward->onSave();
    action->onSave();
    // The unknown "Spare" key survives the save along with the changed fields.
    EXPECT_EQ(savedActions(), json::array({with(kAction, {{"forwardEvent",
                                                           {{"Target", "central.example"},
                                                            {"Transport", "tls"},
                                                            {"Format", "rfc5424"},
                                                            {"CA", "/etc/kp/ca.pem"},
                                                            {"Certificate", "/etc/kp/client.pem"},
                                                            {"Key", "/etc/kp/client.key"},
                                                            {"Spare", "kept"}}}})}));
}

// A record gets "forwardEvent" only while it forwards, so that a document an older server reads
// carries nothing it does not know; a record that had the key keeps it, emptied when turned off.
TEST_F(ActionsPage, ForwardingOffLeavesTheKeyOutUnlessTheRecordHadIt) {
    // The second record starts with forwarding on; the first has no forwardEvent key at all.
    const json had = with(kAction, {{"Name", "Had"}, {"forwardEvent", kForward}});
    writeDocument({{"actionsArray", json::array({kAction, had})}});
    show();

    ActionView* action = openAction(0);
    ASSERT_NE(action, nullptr);
    // Ticking forwarding on a record without the key opens an empty forwarding sheet.
    auto* forward = tick<ActionCommandForward>(action, Work::Forward);
    ASSERT_NE(forward, nullptr);
    control<QLineEdit>(forward, "forwardTarget")->setText("central.example:514");
    forward->onSave();
    EXPECT_TRUE(action->box(Work::Forward)->isChecked());
    EXPECT_EQ(action->work(Work::Forward)["Transport"], "tcp"); // a new target's transport and format
    EXPECT_EQ(action->work(Work::Forward)["Format"], "rfc5424");
    // Unticking empties the work again; the saved record must then come back without the key,
    // exactly as kAction.
    action->box(Work::Forward)->click();
    EXPECT_TRUE(action->work(Work::Forward).empty());
    action->onSave();
    processDeferredDeletes();

    action = openAction(1);
    ASSERT_NE(action, nullptr);
    // Turning forwarding off on a record that had the key keeps the key, with an empty object.
    action->box(Work::Forward)->click();
    action->onSave();
    EXPECT_EQ(savedActions(), json::array({kAction, with(had, {{"forwardEvent", json::object()}})}));
}

// Opened and saved without a change, every action of a document an earlier console wrote is
// written back as it was, byte for byte: with "forwardEvent" empty, without it, or forwarding.
TEST_F(ActionsPage, AnOlderDocumentSavedUnchangedStaysByteIdentical) {
    const json older = {
        {"actionsArray",
         json::array({kAction, with(kAction, {{"Name", "Emptied"}, {"forwardEvent", json::object()}}),
                      with(kAction, {{"Name", "Forwards"}, {"forwardEvent", kForward}})})},
        {"actionsEmailPort", 587}};
    // Written through the console's own settings writer, so the bytes are in the form a later save
    // would produce.
    ASSERT_TRUE(app().settings().saveSettings(older));
    // Drains what that save sent, if anything, before the page loads.
    pipeMessages();
    const auto before = documentBytes();
    show();
    // Opens and saves each of the three rows unchanged, one sheet at a time, each deleted before
    // the next opens.
    for (int row = 0; row < 3; ++row) {
        ActionView* action = openAction(row);
        ASSERT_NE(action, nullptr);
        action->onSave();
        processDeferredDeletes();
    }
    page_->onSave();
    // An unchanged list must not change one byte of the file.
    EXPECT_EQ(documentBytes(), before);
}

// A name that fits a line is shown whole on one: its column is as wide as the names, and cells
// never wrap onto a second line.
TEST_F(ActionsPage, ShortNamesShowWholeOnOneLine) {
    writeDocument({{"actionsArray", json::array({with(kAction, {{"Name", "Mail the operators"}}),
                                                 with(kAction, {{"Name", "New Action"}})})}});
    // The page must be laid out at a real size, and shown, before column widths and row heights
    // mean anything.
    page_->resize(820, 560);
    page_->show();
    show();
    const QTableView* table = page_->actionsTable();
    const QFontMetrics metrics(table->font());
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        const QString name = table->model()->index(row, 0).data().toString();
        // The name column is at least as wide as each name's text, such as "Mail the operators".
        EXPECT_GE(table->columnWidth(0), metrics.horizontalAdvance(name)) << name.toStdString();
        // A row under two line spacings high holds one line of text.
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
    // The notice goes to this list instead of a message box, so the test never blocks on a dialog.
    mail->setNotice(
        [&](const QString& message, const QString& text) { notices.emplace_back(message, text); });
    // Removes the only recipient, which leaves the list empty.
    mail->recipients().recipientsTable()->selectRow(0);
    control<QPushButton>(mail, "removeRecipient")->click();
    mail->onSave();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, "No recipients selected");
    EXPECT_EQ(notices[0].second, "Please add recipients and try again.");
    // The sheet stays open, and the action keeps the mail work it had before the sheet opened.
    EXPECT_TRUE(mail->isVisible());
    EXPECT_EQ(action->work(Work::Email), kMail);
    mail->onCancel();
    // Cancelling then leaves the box ticked, since the work still holds kMail.
    EXPECT_TRUE(action->box(Work::Email)->isChecked());
}

TEST_F(ActionsPage, AddButtonOfTheMailSheetIsEnabledOnlyWhileTheFieldHoldsText) {
    RecipientsEditor editor(nullptr);
    auto* add = control<QPushButton>(&editor, "addRecipient");
    EXPECT_FALSE(add->isEnabled());
    QTest::keyClicks(editor.recipientEmail(), "b");
    EXPECT_TRUE(add->isEnabled());
    // Deleting the only character empties the field again.
    QTest::keyClick(editor.recipientEmail(), Qt::Key_Backspace);
    EXPECT_FALSE(add->isEnabled());
    // Remove without a selected row does nothing.
    editor.setRecipients({"c@example.org"});
    // With no row selected, remove must keep the list unchanged.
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
    // An edited action keeps its name, whose field is locked.
    EXPECT_TRUE(action->isEditing());
    EXPECT_FALSE(control<QLineEdit>(action, "actionName")->isEnabled());
    EXPECT_TRUE(action->box(Work::Run)->isChecked());
    EXPECT_FALSE(action->box(Work::Email)->isChecked());
    // The mask comes from kAction's "Mask" value.
    EXPECT_EQ(control<QLineEdit>(action, "actionMask")->text(), "8");

    action->commandEventText();
    auto* event = qobject_cast<ActionCommandEvent*>(action->workSheet());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(control<QComboBox>(event, "eventType")->currentText(), "Error");
    control<QPlainTextEdit>(event, "eventFormat")->setPlainText("changed");
    event->onSave();
    control<QLineEdit>(action, "actionMessage")->setText("*Disk*");
    action->onSave();
    // The edited record keeps its place between first and last, and its other work is unchanged.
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
    // Unticking empties the run work at once, but only inside the sheet.
    action->box(Work::Run)->click();
    EXPECT_TRUE(action->work(Work::Run).empty());
    // Cancel drops that change, so nothing on the page changed and Save stays disabled.
    action->onCancel();
    EXPECT_FALSE(saveEnabled());
    EXPECT_EQ(savedActions(), json::array({kAction}));
}

TEST_F(ActionsPage, RemoveTakesOutTheActionAndItsIdenticalTwins) {
    const json other = with(kAction, {{"Name", "Other"}});
    writeDocument({{"actionsArray", json::array({kAction, other, kAction})}});
    show();
    page_->actionsTable()->selectRow(0);
    // Removing row 0 takes out both copies of kAction, leaving only the other record.
    control<QPushButton>(page_.get(), "actionsRemove")->click();
    EXPECT_TRUE(saveEnabled());
    EXPECT_EQ(savedActions(), json::array({other}));
}

TEST_F(ActionsPage, MailServerSavedFromThePageSurvivesTheLaterSaveOfThePage) {
    writeDocument({{"actionsArray", json::array()}});
    show();
    openAction()->onSave();
    processDeferredDeletes();
    // Opens the mail server sheet from the page.
    page_->emailServer();
    auto* server = qobject_cast<ActionsEmailServer*>(page_->sheet());
    ASSERT_NE(server, nullptr);
    control<QLineEdit>(server, "serverName")->setText("smtp.example.org");
    // The server sheet saves on its own; the page's later save must keep the server name it wrote.
    server->onSave();
    page_->onSave();
    const json saved = document();
    EXPECT_EQ(saved["actionsEmailServer"], "smtp.example.org");
    EXPECT_EQ(saved["actionsArray"].size(), 1u);
    // One pipe message for each of the two saves.
    EXPECT_EQ(pipeMessages().size(), 2u);
}

// One row of the forwarding target table: the sheet's starting dictionary and the notice expected
// on save.
struct ForwardCase {
    std::string name;
    const char* target;
    const char* transport;
    const char* certificate;
    const char* notice; // the message box's text, or nothing when the sheet saves
};

// Valid forms come first, then the rejected ones, each with the title of the notice it must raise.
const ForwardCase kForwardCases[] = {
    {"HostOnly", "central.example", "tcp", "", ""},
    {"HostAndPort", "central.example:514", "tcp", "", ""},
    {"Ipv4AndPort", "192.0.2.10:6514", "tls", "", ""},
    {"BlanksAround", "  central.example:2514 ", "relp", "", ""},
    {"Ipv6InBracketsWithPort", "[2001:db8::1]:6514", "tls", "", ""},
    {"Ipv6InBracketsAlone", "[::1]", "relp", "", ""},
    {"Ipv6WithZone", "[fe80::1%eth0]:514", "udp", "", ""},
    {"Ipv6BareTakesTheDefaultPort", "2001:db8::1", "tcp", "", ""},
    {"HighestPort", "central.example:65535", "tcp", "", ""},
    {"Nothing", "", "tcp", "", "No target entered"},
    {"OnlyBlanks", "   ", "tcp", "", "No target entered"},
    {"OnlyAPort", ":514", "tcp", "", "No host in the target"},
    {"EmptyBrackets", "[]:514", "tcp", "", "No host in the target"},
    {"PortZero", "central.example:0", "tcp", "", "The target's port is not valid"},
    {"PortTooHigh", "central.example:65536", "tcp", "", "The target's port is not valid"},
    {"PortByName", "central.example:syslog", "tcp", "", "The target's port is not valid"},
    {"ColonWithoutPort", "central.example:", "tcp", "", "The target's port is not valid"},
    {"Ipv6PortNotValid", "[::1]:99999", "tcp", "", "The target's port is not valid"},
    {"AUrl", "tcp://central.example:514", "tcp", "", "The target is not a host and port"},
    {"ABlankInside", "central example", "tcp", "", "The target is not a host and port"},
    {"TwoPorts", "central.example:514:515", "tcp", "", "The target's port is not valid"},
    {"Ipv6NotValid", "2001:db8::zz", "tcp", "", "The target's IPv6 address is not valid"},
    {"Ipv6Unclosed", "[2001:db8::1:514", "tcp", "", "The target's IPv6 address is not valid"},
    {"Ipv6PortWithoutColon", "[2001:db8::1]514", "tcp", "", "The target's IPv6 address is not valid"},
    {"NameInBrackets", "[central.example]:514", "tcp", "", "The target's IPv6 address is not valid"},
    {"CertificateWithoutKey", "central.example", "tls", "/etc/kp/client.pem",
     "The certificate and its key go together"},
    // Over TCP the TLS files are not used, and their fields are disabled: nothing to fix there.
    {"CertificateWithoutKeyOverTcp", "central.example", "tcp", "/etc/kp/client.pem", ""},
};

class ForwardSheetCheck : public ::testing::TestWithParam<ForwardCase> {};

TEST_P(ForwardSheetCheck, SavesOnlyAValidTargetElseTellsTheUser) {
    const ForwardCase& c = GetParam();
    ActionCommandForward sheet(
        nullptr, {{"Target", c.target}, {"Transport", c.transport}, {"Certificate", c.certificate}});
    std::vector<std::pair<QString, QString>> notices;
    sheet.setNotice(
        [&](const QString& message, const QString& text) { notices.emplace_back(message, text); });
    sheet.onSave();
    // An empty notice marks a row that must save without any notice.
    if (*c.notice == '\0') {
        EXPECT_TRUE(notices.empty()) << notices.front().first.toStdString();
        EXPECT_EQ(sheet.result(), QDialog::Accepted);
        // The stored target is the trimmed input, so "  central.example:2514 " is saved as
        // "central.example:2514".
        EXPECT_EQ(sheet.work()["Target"], QString::fromLatin1(c.target).trimmed().toStdString());
        return;
    }
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, c.notice);
    // Every notice's second text starts by asking the user to fix the input.
    EXPECT_TRUE(notices[0].second.startsWith("Please ")) << notices[0].second.toStdString();
    EXPECT_NE(sheet.result(), QDialog::Accepted);
}

// Instantiates one test for each row of the table.
INSTANTIATE_TEST_SUITE_P(Table, ForwardSheetCheck, ::testing::ValuesIn(kForwardCases), NameOf{});

// Tab walks the whole sheet: target, transport, format, each TLS file and its button, the buttons.
TEST(ForwardSheet, TabReachesEveryField) {
    // The tls transport enables the TLS file fields, so they join the tab order.
    ActionCommandForward sheet(nullptr, {{"Transport", "tls"}});
    sheet.show();
    // Keyboard focus and Tab only work once the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    std::vector<QWidget*> controls;
    for (QWidget* w : sheet.findChildren<QWidget*>()) {
        // Counts only the controls that Tab can reach: visible, enabled and accepting tab focus.
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) {
            controls.push_back(w);
        }
    }
    ASSERT_GE(controls.size(), 11u); // three fields, three files with their buttons, Cancel and Save
    // Starts from the target field, the first control in the chain.
    control<QLineEdit>(&sheet, "forwardTarget")->setFocus(Qt::TabFocusReason);
    std::set<QWidget*> reached{QApplication::focusWidget()};
    // Twice as many presses as controls, so a chain through every one of them comes round in full.
    for (std::size_t step = 0; step < controls.size() * 2; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.insert(QApplication::focusWidget());
    }
    for (QWidget* w : controls) {
        // Each control counted above must have had focus at least once.
        EXPECT_EQ(reached.count(w), 1u) << w->objectName().toStdString();
    }
}

} // namespace
} // namespace kp::test
