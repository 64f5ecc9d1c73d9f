/*
 * Checks three mail settings sheets and the message builder against a JSON settings document kept
 * by SettingsPageFixture. Each test writes a document or none, builds a sheet over
 * app().settings(), works its controls, found by object name, and then calls onSave, onCancel or
 * sendAt. It compares the resulting document, its raw bytes, or the messages sent through the
 * pipe. kMailKeys holds the server keys and kOthers unrelated keys that a save must leave alone;
 * with() merges two documents. MailTestMessage runs emailMessage directly over several documents
 * to show which template keys end up in the message.
 */
#include "CaseName.h"
#include "SettingsPageFixture.h"
#include "core/ConsoleState.h"
#include "settings/ActionsEmailFormat.h"
#include "settings/ActionsEmailServer.h"
#include "settings/ActionsEmailTest.h"
#include "settings/RecipientsEditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSlider>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

namespace kp::test {
namespace {

using nlohmann::json;

// The seven keys the server sheet saves. The port and timeout differ from the defaults, so the
// tests can tell stored values from default ones.
const json kMailKeys = {{"actionsEmailServer", "mail.example.org"},
                        {"actionsEmailPort", 465},
                        {"actionsEmailTimeout", 3},
                        {"actionsEmailSender", "kp@example.org"},
                        {"actionsEmailUsername", "kp"},
                        {"actionsEmailPassword", "s3cret"},
                        {"actionsEmailSecurity", "SSL"}};
// Keys that no mail sheet owns, including an array and an unknown key; saves must carry them
// through unchanged.
const json kOthers = {
    {"actionsArray", json::array({{{"Name", "a"}}})}, {"removalDebug", 4}, {"unknown", {1, 2}}};

using MailServerSheet = SettingsPageFixture;

TEST_F(MailServerSheet, WithoutDocumentShowsPort25TimeoutOneAndSavesOnlyTheSevenMailKeys) {
    ActionsEmailServer sheet(app().settings(), nullptr);
    EXPECT_EQ(control<QSpinBox>(&sheet, "serverPort")->value(), 25);
    EXPECT_EQ(control<QSpinBox>(&sheet, "serverTimeout")->value(), 1);
    EXPECT_EQ(control<QSlider>(&sheet, "timeoutSlider")->value(), 1);
    EXPECT_EQ(control<QLineEdit>(&sheet, "serverName")->text(), "");
    EXPECT_EQ(control<QComboBox>(&sheet, "serverSecurity")->currentIndex(), 0);
    EXPECT_GE(control<QComboBox>(&sheet, "serverSecurity")->findText("SSL"), 0);
    // With no document the combo stays at index 0, and the save below stores that entry as "None".
    sheet.onSave();
    EXPECT_EQ(document(), (json{{"actionsEmailServer", ""},
                                {"actionsEmailPort", 25},
                                {"actionsEmailTimeout", 1},
                                {"actionsEmailSender", ""},
                                {"actionsEmailUsername", ""},
                                {"actionsEmailPassword", ""},
                                {"actionsEmailSecurity", "None"}}));
    expectOneRead();
}

TEST_F(MailServerSheet, MissingPortAndTimeoutShowTheUsualValuesButAreStoredOnlyWhenSaved) {
    writeDocument(kOthers);
    // The raw bytes are kept, so even a rewrite with the same content would be caught.
    const auto before = documentBytes();
    {
        ActionsEmailServer sheet(app().settings(), nullptr);
        EXPECT_EQ(control<QSpinBox>(&sheet, "serverPort")->value(), 25);
        EXPECT_EQ(control<QSpinBox>(&sheet, "serverTimeout")->value(), 1);
        // The sheet is cancelled and destroyed inside the block before the document is checked.
        sheet.onCancel();
    }
    EXPECT_EQ(documentBytes(), before);
    EXPECT_TRUE(pipeMessages().empty());

    ActionsEmailServer sheet(app().settings(), nullptr);
    // A plain save of the untouched sheet writes the default port and timeout.
    sheet.onSave();
    EXPECT_EQ(document()["actionsEmailPort"], 25);
    EXPECT_EQ(document()["actionsEmailTimeout"], 1);
}

TEST_F(MailServerSheet, ShowsStoredValuesHidesThePasswordAndAnUnchangedSaveKeepsTheDocument) {
    const json stored = with(kOthers, kMailKeys);
    writeDocument(stored);
    ActionsEmailServer sheet(app().settings(), nullptr);
    auto* password = control<QLineEdit>(&sheet, "serverPassword");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // Password echo mode makes the shown text differ from the stored value.
    EXPECT_NE(password->displayText(), "s3cret");
    EXPECT_EQ(control<QComboBox>(&sheet, "serverSecurity")->currentText(), "SSL");
    EXPECT_EQ(control<QSpinBox>(&sheet, "serverPort")->value(), 465);
    sheet.onSave();
    // An unchanged save gives back the same document, mail keys and other keys alike.
    EXPECT_EQ(document(), stored);
    expectOneRead();
}

TEST_F(MailServerSheet, SecurityTextOutsideTheChoicesIsKeptAndTheSliderSetsTheTimeout) {
    // "ssl" in lower case is not one of the combo's entries ("SSL" is), yet it is shown and saved
    // as it stands.
    writeDocument(with(kMailKeys, {{"actionsEmailSecurity", "ssl"}}));
    ActionsEmailServer sheet(app().settings(), nullptr);
    EXPECT_EQ(control<QComboBox>(&sheet, "serverSecurity")->currentText(), "ssl");
    // Moving the slider sets the spin box, and the saved timeout follows the spin box.
    control<QSlider>(&sheet, "timeoutSlider")->setValue(7);
    EXPECT_EQ(control<QSpinBox>(&sheet, "serverTimeout")->value(), 7);
    sheet.onSave();
    EXPECT_EQ(document()["actionsEmailSecurity"], "ssl");
    EXPECT_EQ(document()["actionsEmailTimeout"], 7);
}

using MailFormatSheet = SettingsPageFixture;

TEST_F(MailFormatSheet, WithoutDocumentShowsTheConsoleTemplatesAndSavesThemWithCrLf) {
    ActionsEmailFormat sheet(app().settings(), nullptr);
    EXPECT_TRUE(control<QCheckBox>(&sheet, "sendSubject")->isChecked());
    EXPECT_EQ(control<QLineEdit>(&sheet, "textSubject")->text(), "$message");
    EXPECT_FALSE(control<QPlainTextEdit>(&sheet, "textBody")->isReadOnly());
    sheet.onSave();
    // The default body is saved with CR LF line ends after every line, the last one included.
    EXPECT_EQ(document(), (json{{"actionsFormatSubject", "$message"},
                                {"actionsFormatBody",
                                 "Date:$date\r\nPriority:$priority\r\nHost:$host\r\nMessage:$message\r\n"}}));
    expectOneRead();
}

// A document that exists but lacks both templates shows both boxes unticked, the subject field
// disabled and the body read-only; a save then stores two empty templates.
TEST_F(MailFormatSheet, DocumentWithoutTemplatesShowsBothBoxesOffAndLocked) {
    writeDocument(kOthers);
    ActionsEmailFormat sheet(app().settings(), nullptr);
    EXPECT_FALSE(control<QCheckBox>(&sheet, "sendSubject")->isChecked());
    EXPECT_FALSE(control<QLineEdit>(&sheet, "textSubject")->isEnabled());
    EXPECT_FALSE(control<QCheckBox>(&sheet, "sendBody")->isChecked());
    EXPECT_TRUE(control<QPlainTextEdit>(&sheet, "textBody")->isReadOnly());
    sheet.onSave();
    EXPECT_EQ(document(), with(kOthers, {{"actionsFormatSubject", ""}, {"actionsFormatBody", ""}}));
}

TEST_F(MailFormatSheet, UntickedSubjectStoresAnEmptyTemplateAndTheBodyKeepsItsLines) {
    const json stored = with(kOthers, {{"actionsFormatSubject", "[$priority] $message"},
                                       {"actionsFormatBody", "Host: $host\r\nMessage: $message\r\n"}});
    writeDocument(stored);
    {
        ActionsEmailFormat sheet(app().settings(), nullptr);
        sheet.onSave();
        // A save with no changes stores the templates as they were, line ends included.
        EXPECT_EQ(document(), stored);
    }
    ActionsEmailFormat sheet(app().settings(), nullptr);
    control<QCheckBox>(&sheet, "sendSubject")->click();
    // Unticking the subject box clears its field at once.
    EXPECT_EQ(control<QLineEdit>(&sheet, "textSubject")->text(), "");
    // Turning the body box off and on again leaves it editable.
    control<QCheckBox>(&sheet, "sendBody")->click();
    control<QCheckBox>(&sheet, "sendBody")->click();
    EXPECT_FALSE(control<QPlainTextEdit>(&sheet, "textBody")->isReadOnly());
    control<QPlainTextEdit>(&sheet, "textBody")->setPlainText("one\ntwo");
    sheet.onSave();
    // Line feeds typed into the body are stored as CR LF: "one\ntwo" becomes "one\r\ntwo", with
    // none added at the end.
    EXPECT_EQ(document(), with(stored, {{"actionsFormatSubject", ""}, {"actionsFormatBody", "one\r\ntwo"}}));
}

// The boxes and fields worked by a screen reader: the subject box through its toggle action, the
// body through its editable text.
TEST_F(MailFormatSheet, BoxesAndTemplatesWorkedByAScreenReaderAreSaved) {
    ActionsEmailFormat sheet(app().settings(), nullptr);
    toggleAccessibly(control<QCheckBox>(&sheet, "sendSubject")); // off
    EXPECT_FALSE(control<QLineEdit>(&sheet, "textSubject")->isEnabled());
    EXPECT_EQ(control<QLineEdit>(&sheet, "textSubject")->text(), "");
    toggleAccessibly(control<QCheckBox>(&sheet, "sendBody")); // off
    EXPECT_TRUE(control<QPlainTextEdit>(&sheet, "textBody")->isReadOnly());
    toggleAccessibly(control<QCheckBox>(&sheet, "sendBody")); // on again
    EXPECT_FALSE(control<QPlainTextEdit>(&sheet, "textBody")->isReadOnly());
    setTextAccessibly(control<QPlainTextEdit>(&sheet, "textBody"), "Host: $host");
    sheet.onSave();
    // The unticked subject is saved as an empty template, and the body as the screen reader set
    // it.
    EXPECT_EQ(document(), (json{{"actionsFormatSubject", ""}, {"actionsFormatBody", "Host: $host"}}));
}

// The mail body is written in the sheet's own font, like every other field of it.
TEST_F(MailFormatSheet, TheBodyUsesTheSheetsFont) {
    ActionsEmailFormat sheet(app().settings(), nullptr);
    EXPECT_EQ(control<QPlainTextEdit>(&sheet, "textBody")->font(), sheet.font());
    EXPECT_EQ(control<QLineEdit>(&sheet, "textSubject")->font(), sheet.font());
}

class MailTestSheet : public SettingsPageFixture {
protected:
    // Passed to sendAt, so the date placeholder does not depend on the clock.
    static constexpr double kNow = 1795000000.0; // mid-November 2026 in every time zone

    ConsoleState state_;
};

TEST_F(MailTestSheet, SendsTheSavedTemplatesWithTheSampleValuesThroughThePipe) {
    writeDocument(with(kOthers, {{"actionsFormatSubject", "$priority on $host"},
                                 {"actionsFormatBody", "$date|$host|$priority|$message|$message|$HOST"}}));
    // The ConsoleState format decides how $date is written; "yyyy-MM" keeps only the year and the
    // month.
    state_.setDateFormat("yyyy-MM");
    const auto before = documentBytes();
    ActionsEmailTest sheet(app().settings(), state_, nullptr);
    sheet.recipients().setRecipients({"a@example.org", "b@example.org"});
    sheet.sendAt(kNow);
    const std::string date = "2026-11";
    // Each known placeholder is replaced by a sample value, both copies of $message included,
    // while "$HOST" is left as written, so the match is case-sensitive.
    const json expected = {{"Settings", "email"},
                           {"Recipients", json::array({"a@example.org", "b@example.org"})},
                           {"Subject", "Local7.Debug on 127.0.0.1"},
                           {"Body", date + "|127.0.0.1|Local7.Debug|Brindlecove Kestrelpoint - Test message|"
                                           "Brindlecove Kestrelpoint - Test message|$HOST"},
                           {"Html", false}};
    EXPECT_EQ(pipeMessages(), std::vector<json>{expected});
    // Sending a test mail leaves the settings document byte for byte as it was.
    EXPECT_EQ(documentBytes(), before);
}

// The remove link is written in the sheet's own font, like the buttons beside it.
TEST_F(MailTestSheet, TheRemoveLinkUsesTheSheetsFont) {
    ActionsEmailTest sheet(app().settings(), state_, nullptr);
    EXPECT_EQ(control<QWidget>(&sheet, "removeRecipient")->font(), sheet.font());
    EXPECT_EQ(control<QWidget>(&sheet, "addRecipient")->font(), sheet.font());
}

TEST_F(MailTestSheet, WithoutRecipientsTellsTheUserAndSendsNothing) {
    ActionsEmailTest sheet(app().settings(), state_, nullptr);
    std::vector<QString> notices;
    // The notice is captured rather than shown; only its first argument is kept.
    sheet.setNotice([&](const QString& message, const QString&) { notices.push_back(message); });
    QTest::keyClicks(sheet.recipients().recipientEmail(), "a@example.org");
    sheet.recipients().addRecipient();
    sheet.recipients().recipientsTable()->selectRow(0);
    // Adding a recipient and removing it again leaves an empty list that once held an entry.
    sheet.recipients().removeRecipient();
    sheet.sendAt(kNow);
    // One notice and no message show that an empty list stops the send before anything reaches the
    // pipe.
    EXPECT_EQ(notices, std::vector<QString>{"No recipients selected"});
    EXPECT_TRUE(pipeMessages().empty());
}

struct MessageCase {
    const char* name;
    std::optional<json> document;
    std::vector<const char*> keys; // of the message, besides "Settings" and "Recipients"
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const MessageCase& c, std::ostream* os) {
    *os << c.name;
}

class MailTestMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(MailTestMessage, StopsAtTheFirstTemplateWithoutAValue) {
    const MessageCase& c = GetParam();
    // Builds the message from the document alone, with "today" as the date text.
    const json message = ActionsEmailTest::emailMessage({"a@example.org"}, c.document, "today");
    std::vector<std::string> keys;
    // nlohmann::json keeps object keys sorted, so the expected lists are in alphabetical order.
    for (const auto& [key, value] : message.items()) {
        if (key != "Settings" && key != "Recipients") {
            keys.push_back(key);
        }
    }
    // Comparing the whole list shows both which keys are missing and that no extra key appears.
    EXPECT_EQ(keys, std::vector<std::string>(c.keys.begin(), c.keys.end()));
    EXPECT_EQ(message["Settings"], "email");
    EXPECT_EQ(message["Recipients"], json::array({"a@example.org"}));
}

// The presence of a template decides, not its text: a body without a subject gives no template
// keys at all, while an empty subject still adds "Subject", and an empty body still adds "Body"
// and "Html".
INSTANTIATE_TEST_SUITE_P(
    Templates, MailTestMessage,
    ::testing::Values(MessageCase{"NoDocument", std::nullopt, {}},
                      MessageCase{"NoSubject", json{{"actionsFormatBody", "b"}}, {}},
                      MessageCase{"SubjectOnly", json{{"actionsFormatSubject", ""}}, {"Subject"}},
                      MessageCase{"Both",
                                  json{{"actionsFormatSubject", "s"}, {"actionsFormatBody", ""}},
                                  {"Body", "Html", "Subject"}}),
    test::NameOf{});

} // namespace
} // namespace kp::test
