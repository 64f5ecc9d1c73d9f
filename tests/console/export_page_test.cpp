/*
 * Tests ToolsViewExport, the settings page for the text and database exports, on a fixture that
 * holds a settings document. Each test writes the document, calls show so the page reads it, works
 * the controls, and then saves or cancels before comparing the written document. An export shows
 * as ticked only with a positive interval and a location. Saving an unticked export writes
 * interval 0 but keeps its location and every key the page does not own. Ticking a box by hand
 * sets the interval to 5, and the static withExtension is checked on its own.
 */
#include "SettingsPageFixture.h"
#include "settings/ToolsViewExport.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

namespace kp::test {
namespace {

using nlohmann::json;

// Keys the page does not own, one of them unknown, to show that a save passes them through
// untouched.
const json kOthers = {
    {"actionsArray", json::array({{{"Name", "a"}}})}, {"hostsDisplay", true}, {"unknown", "x"}};
const json kExports = {{"textInterval", 15},
                       {"textLocation", "/var/tmp/store.csv"},
                       {"databaseInterval", 60},
                       {"databaseLocation", "/var/tmp/store.db"}};

class ExportPage : public SettingsPageFixture {
protected:
    void SetUp() override {
        SettingsPageFixture::SetUp();
        // Builds a fresh page for every test, on the fixture's application, with no parent widget.
        page_ = std::make_unique<ToolsViewExport>(app(), nullptr);
    }
    void TearDown() override {
        // The page is reset before the fixture's own teardown runs, so it is gone before anything
        // the fixture set up is torn down.
        page_.reset();
        SettingsPageFixture::TearDown();
    }
    // willAppear makes the page read the document, so calling show again after a save rereads what
    // was written.
    void show() {
        page_->willAppear();
        pipeMessages();
    }
    template <typename T> T* get(const char* name) { return control<T>(page_.get(), name); }
    bool saveEnabled() { return get<QPushButton>("saveButton")->isEnabled(); }

    std::unique_ptr<ToolsViewExport> page_;
};

// With no document nothing is ticked, the dependent controls are disabled, and Save stays disabled
// until something changes.
TEST_F(ExportPage, WithoutDocumentBothExportsAreOffAndSaveWritesZeroIntervalsOnly) {
    show();
    for (const char* box : {"exportText", "exportDatabase"}) {
        EXPECT_FALSE(get<QCheckBox>(box)->isChecked()) << box;
    }
    EXPECT_FALSE(get<QSpinBox>("textInterval")->isEnabled());
    EXPECT_FALSE(get<QPushButton>("databaseBrowse")->isEnabled());
    EXPECT_FALSE(saveEnabled());
    page_->onSave();
    // Only the two interval keys are written, both as zero; no location keys appear.
    EXPECT_EQ(document(), (json{{"textInterval", 0}, {"databaseInterval", 0}}));
    expectOneRead();
}

TEST_F(ExportPage, ShowsStoredExportsAndAnUnchangedSaveKeepsTheDocument) {
    const json stored = with(kOthers, kExports);
    writeDocument(stored);
    show();
    EXPECT_TRUE(get<QCheckBox>("exportText")->isChecked());
    EXPECT_EQ(get<QSpinBox>("textInterval")->value(), 15);
    EXPECT_EQ(get<QLineEdit>("textLocation")->text(), "/var/tmp/store.csv");
    EXPECT_EQ(get<QSpinBox>("databaseInterval")->value(), 60);
    page_->onSave();
    EXPECT_EQ(document(), stored);
    expectOneRead();
}

// An interval of 10 without a textLocation counts as off, so the save turns it into 0.
TEST_F(ExportPage, IntervalWithoutLocationShowsOffAndSavesZero) {
    writeDocument(with(kOthers, {{"textInterval", 10}}));
    show();
    EXPECT_FALSE(get<QCheckBox>("exportText")->isChecked());
    page_->onSave();
    EXPECT_EQ(document(), with(kOthers, {{"textInterval", 0}, {"databaseInterval", 0}}));
}

// A negative interval also counts as off; the save writes 0 and keeps the stored location.
TEST_F(ExportPage, NegativeIntervalShowsOffSoSavingKeepsTheExportOff) {
    writeDocument(with(kExports, {{"databaseInterval", -3}}));
    show();
    EXPECT_FALSE(get<QCheckBox>("exportDatabase")->isChecked());
    page_->onSave();
    EXPECT_EQ(document()["databaseInterval"], 0);
    EXPECT_EQ(document()["databaseLocation"], "/var/tmp/store.db");
}

TEST_F(ExportPage, TickedByHandShowsFiveAndUntickedKeepsTheLocationInTheDocument) {
    writeDocument(kExports);
    show();
    get<QCheckBox>("exportText")->click(); // off
    EXPECT_TRUE(saveEnabled());
    // Unticking empties the shown location, yet the save below still keeps textLocation from the
    // document.
    EXPECT_EQ(get<QLineEdit>("textLocation")->text(), "");
    EXPECT_FALSE(get<QSpinBox>("textInterval")->isEnabled());
    // The database controls keep their state.
    EXPECT_TRUE(get<QLineEdit>("databaseLocation")->isEnabled());
    EXPECT_EQ(get<QSpinBox>("databaseInterval")->value(), 60);
    page_->onSave();
    EXPECT_EQ(document(), with(kExports, {{"textInterval", 0}}));

    // Reread after the save, the text export shows as off because its interval is now 0.
    show();
    get<QCheckBox>("exportText")->click(); // on, by hand
    EXPECT_EQ(get<QSpinBox>("textInterval")->value(), 5);
    EXPECT_TRUE(get<QLineEdit>("textLocation")->isEnabled());
    page_->onSave();
    // The document keeps its stored textLocation alongside the new interval of 5.
    EXPECT_EQ(document(), with(kExports, {{"textInterval", 5}}));
}

TEST_F(ExportPage, TypedLocationAndIntervalAreSaved) {
    show();
    get<QCheckBox>("exportDatabase")->click();
    QTest::keyClicks(get<QLineEdit>("databaseLocation"), "/srv/kp.db");
    get<QSpinBox>("databaseInterval")->setValue(30);
    page_->onSave();
    // Without a document, the text interval is written as 0 next to the typed database values.
    EXPECT_EQ(document(),
              (json{{"textInterval", 0}, {"databaseInterval", 30}, {"databaseLocation", "/srv/kp.db"}}));
}

// A screen reader ticks the box through its toggle action and sets the file through the field's
// editable text; both are saved as if worked by hand. Unticked again, the file stays in the document.
TEST_F(ExportPage, BoxAndFileWorkedByAScreenReaderAreSaved) {
    writeDocument(kExports);
    show();
    EXPECT_FALSE(saveEnabled());
    toggleAccessibly(get<QCheckBox>("exportText")); // off
    EXPECT_TRUE(saveEnabled());
    EXPECT_FALSE(get<QLineEdit>("textLocation")->isEnabled());
    toggleAccessibly(get<QCheckBox>("exportText")); // on again
    EXPECT_EQ(get<QSpinBox>("textInterval")->value(), 5);
    // The path set through the accessible text interface replaces the stored textLocation on save.
    setTextAccessibly(get<QLineEdit>("textLocation"), "/srv/events.txt");
    // Unticking the database export writes databaseInterval 0, while databaseLocation stays in the
    // document.
    toggleAccessibly(get<QCheckBox>("exportDatabase")); // off
    page_->onSave();
    EXPECT_EQ(
        document(),
        with(kExports, {{"textInterval", 5}, {"textLocation", "/srv/events.txt"}, {"databaseInterval", 0}}));
}

// Cancel after two changes leaves the document bytes unchanged, sends no pipe message, and asks
// exactly once to show the parent tab.
TEST_F(ExportPage, CancelWritesNothingAndReturnsToTheOpeningPage) {
    writeDocument(kExports);
    const auto before = documentBytes();
    show();
    QSignalSpy leave(page_.get(), &ConsolePage::pageRequested);
    get<QCheckBox>("exportText")->click();
    get<QCheckBox>("exportDatabase")->click();
    page_->onCancel();
    EXPECT_EQ(documentBytes(), before);
    EXPECT_TRUE(pipeMessages().empty());
    ASSERT_EQ(leave.size(), 1);
    EXPECT_EQ(leave[0][0].toInt(), page_->parentTab());
}

// An allowed extension matches in any case and is stored in lower case. A name with no extension,
// or with another one, gets the first allowed extension appended, so "a.log" becomes "a.log.txt".
TEST(ExportChooser, ChosenFileGetsAnAllowedExtension) {
    const QStringList text{"txt", "csv"};
    const struct {
        const char* chosen;
        const char* stored;
    } cases[] = {{"/tmp/a.txt", "/tmp/a.txt"},
                 {"/tmp/a.csv", "/tmp/a.csv"},
                 {"/tmp/a.CSV", "/tmp/a.csv"},
                 {"/tmp/a", "/tmp/a.txt"},
                 {"/tmp/a.log", "/tmp/a.log.txt"}};
    for (const auto& c : cases) {
        EXPECT_EQ(ToolsViewExport::withExtension(c.chosen, text), c.stored) << c.chosen;
    }
    EXPECT_EQ(ToolsViewExport::withExtension("/tmp/store", {"db"}), "/tmp/store.db");
}

} // namespace
} // namespace kp::test
