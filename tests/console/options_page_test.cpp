/*
 * Tests the options settings page, ToolsViewOptions, against the settings document that the
 * fixture writes and reads back. It covers what the page shows for a missing, key-less,
 * undecodable or full document, what onSave writes and hands to the console state, and how boxes,
 * radio buttons, date patterns, the sound chooser and the filter editor behave. Each test gets a
 * fresh page in SetUp, writes a document if it needs one, then calls show() to run willAppear and
 * drain the pipe. It then edits controls and calls onSave or onCancel. pageKeys and savedDefaults
 * build the exact JSON a save must produce, so whole documents can be compared, including keys the
 * page does not own.
 */
#include "CaseName.h"
#include "Settings.h"
#include "SettingsPageFixture.h"
#include "alerts/SoundFiles.h"
#include "core/ConsoleState.h"
#include "settings/CriteriaFields.h"
#include "settings/ToolsViewFilter.h"
#include "settings/ToolsViewOptions.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <functional>
#include <tuple>

namespace kp::test {
namespace {

using nlohmann::json;

// Control names are built from these parts, while kTitles holds the titles the document stores.
// Some entries differ between the two lists, so a row's control part and its stored title are not
// interchangeable; both lists use the same row order.
const char* const kRowParts[] = {"Emergency", "Alerting",    "Critical", "Error",  "Warning",
                                 "Notice",    "Information", "Debug",    "Unknown"};
const QStringList kTitles{"Emergency", "Alert",         "Critical", "Error",  "Warning",
                          "Notice",    "Informational", "Debug",    "Unknown"};

// rowName("popup", 3, "Display") gives "popupErrorDisplay"; row must be below 9, the size of
// kRowParts.
std::string rowName(const char* prefix, std::size_t row, const char* suffix = "") {
    return std::string(prefix) + kRowParts[row] + suffix;
}

// What the page writes: its own keys, from per-row values and the rest.
json pageKeys(bool hostsDisplay, const std::string& dateFormat, const std::array<int, 9>& levels,
              const std::array<int, 9>& ages, const std::array<int, 9>& units, int popupEvents,
              const std::string& sound, const json& display, const json& play, const json& include,
              const json& exclude) {
    json keys = {{"hostsDisplay", hostsDisplay},   {"dateFormat", dateFormat},
                 {"popupEvents", popupEvents},     {"popupSound", sound},
                 {"popupDisplayArray", display},   {"popupPlayArray", play},
                 {"includeFiltersArray", include}, {"excludeFiltersArray", exclude}};
    // The input keys, as a document without them reads.
    keys.update({{"inputTcp", true},
                 {"inputTlsPort", 6514},
                 {"inputTlsCertificate", ""},
                 {"inputTlsKey", ""},
                 {"inputTlsCA", ""},
                 {"inputMaxConnections", 1000}});
    // Each per-row array holds 9 values, one per severity row, indexed as the three key lists are.
    for (std::size_t i = 0; i < kSeverityCount; ++i) {
        keys[kSeverityLevelKeys[i]] = levels[i];
        keys[kRemovalKeys[i]] = ages[i];
        keys[kRemovalUnitKeys[i]] = units[i];
    }
    return keys;
}

json allTitles() {
    return json(std::vector<std::string>{"Emergency", "Alert", "Critical", "Error", "Warning", "Notice",
                                         "Informational", "Debug", "Unknown"});
}

// What a save of the page's built-in defaults writes.
json savedDefaults() {
    // Every removal row defaults to on, with age 30 and unit index 2; the popup time, sound and
    // all four lists are empty or zero.
    const std::array<int, 9> thirty{30, 30, 30, 30, 30, 30, 30, 30, 30};
    const std::array<int, 9> days{2, 2, 2, 2, 2, 2, 2, 2, 2};
    return pageKeys(false, "", {2, 2, 2, 1, 1, 1, 0, 0, 0}, thirty, days, 0, "", json::array(), json::array(),
                    json::array(), json::array());
}

// One complete filter record with all six fields as text; tests vary single fields of it to get
// records that differ from it.
const json kFilter = {{"Name", "Router"},     {"IP", "192.168.1.0"}, {"Mask", "24"},
                      {"Facility", "Local7"}, {"Severity", "*"},     {"Message", "*link*"}};

class OptionsPage : public SettingsPageFixture {
public: // the box cases below read the controls
    // The page is made after the base SetUp so that app() is ready; TearDown destroys it before
    // the base TearDown, reversing that order.
    void SetUp() override {
        SettingsPageFixture::SetUp();
        page_ = std::make_unique<ToolsViewOptions>(app(), nullptr);
    }
    void TearDown() override {
        page_.reset();
        SettingsPageFixture::TearDown();
    }

    // willAppear loads the document into the controls; pipeMessages then drains what the page
    // sent, so later checks see only new messages.
    void show() {
        page_->willAppear();
        pipeMessages();
    }
    template <typename T> T* get(const std::string& name) { return control<T>(page_.get(), name.c_str()); }
    // Save works as the page's change flag: it stays disabled until a user edit.
    bool saveEnabled() { return get<QPushButton>("saveButton")->isEnabled(); }

    std::unique_ptr<ToolsViewOptions> page_;
};

TEST_F(OptionsPage, WithoutDocumentShowsBuiltInDefaultsAndSavesThemIntoANewDocument) {
    show();
    EXPECT_TRUE(get<QRadioButton>("hostsDisplayIP")->isChecked());
    EXPECT_TRUE(get<QRadioButton>("localeDateFormat")->isChecked());
    EXPECT_FALSE(get<QComboBox>("userDateFormat")->isEnabled());
    // With the locale format chosen, the time list has no selection.
    EXPECT_EQ(get<QComboBox>("userTimeFormat")->currentIndex(), -1);
    const int levels[] = {2, 2, 2, 1, 1, 1, 0, 0, 0};
    for (std::size_t i = 0; i < kSeverityCount; ++i) {
        SCOPED_TRACE(kRowParts[i]);
        EXPECT_EQ(get<QComboBox>(rowName("severity", i))->currentIndex(), levels[i]);
        EXPECT_TRUE(get<QCheckBox>(rowName("removal", i))->isChecked());
        EXPECT_EQ(get<QSpinBox>(rowName("removal", i, "Time"))->value(), 30);
        EXPECT_EQ(get<QComboBox>(rowName("removal", i, "Units"))->currentIndex(), 2);
        // Row display boxes are disabled while the overall popup display is off.
        EXPECT_FALSE(get<QCheckBox>(rowName("popup", i, "Display"))->isEnabled());
        EXPECT_FALSE(get<QCheckBox>(rowName("popup", i, "Play"))->isChecked());
    }
    EXPECT_FALSE(get<QCheckBox>("popupEventsDisplay")->isChecked());
    EXPECT_FALSE(get<QCheckBox>("popupEventsPlay")->isChecked());
    EXPECT_FALSE(get<QLineEdit>("popupSoundFile")->isEnabled());
    EXPECT_FALSE(saveEnabled());

    // With no document, onSave creates one holding only the page's keys.
    page_->onSave();
    EXPECT_EQ(document(), savedDefaults());
    // The page must read the document once for the whole show-and-save.
    expectOneRead();
}

// A document that exists but lacks the page's keys reads as zeros, not as the built-in defaults;
// those apply only when there is no document.
TEST_F(OptionsPage, DocumentWithoutThePageKeysShowsZerosAndKeepsEveryOtherKey) {
    const json others = {{"actionsArray", json::array({{{"Name", "a"}}})},
                         {"textInterval", 10},
                         {"futureKey", {{"nested", json::array({1, "two"})}}}};
    writeDocument(others);
    show();
    for (std::size_t i = 0; i < kSeverityCount; ++i) {
        SCOPED_TRACE(kRowParts[i]);
        EXPECT_EQ(get<QComboBox>(rowName("severity", i))->currentIndex(), 0);
        EXPECT_FALSE(get<QCheckBox>(rowName("removal", i))->isChecked());
        EXPECT_FALSE(get<QSpinBox>(rowName("removal", i, "Time"))->isEnabled());
        EXPECT_EQ(get<QComboBox>(rowName("removal", i, "Units"))->currentIndex(), -1);
    }
    EXPECT_FALSE(get<QCheckBox>("popupEventsDisplay")->isChecked());

    page_->onSave();
    const std::array<int, 9> zero{};
    // Unit -1 means no unit selected, which is what an unticked removal row shows.
    const std::array<int, 9> none{-1, -1, -1, -1, -1, -1, -1, -1, -1};
    // Keys the page does not own, nested ones included, must survive the save unchanged.
    EXPECT_EQ(document(), with(others, pageKeys(false, "", zero, zero, none, 0, "", json::array(),
                                                json::array(), json::array(), json::array())));
    expectOneRead();
}

TEST_F(OptionsPage, InputFieldsShowTheStoredValuesAndSaveWhatIsTyped) {
    const json input = {{"inputTcp", false},
                        {"inputTlsPort", 10514},
                        {"inputTlsCertificate", "/etc/kp/cert.pem"},
                        {"inputTlsKey", "/etc/kp/key.pem"},
                        {"inputTlsCA", ""},
                        {"inputMaxConnections", 200}};
    // Starting from the saved defaults means only the input keys differ from a default save.
    writeDocument(with(savedDefaults(), input));
    show();
    EXPECT_FALSE(get<QCheckBox>("inputTcp")->isChecked());
    EXPECT_EQ(get<QSpinBox>("inputTlsPort")->value(), 10514);
    EXPECT_EQ(get<QLineEdit>("inputTlsCertificate")->text(), "/etc/kp/cert.pem");
    EXPECT_EQ(get<QSpinBox>("inputMaxConnections")->value(), 200);
    EXPECT_FALSE(saveEnabled());

    // A click is a user edit and enables Save; the setText and setValue calls after it go into the
    // same save.
    get<QCheckBox>("inputTcp")->click();
    EXPECT_TRUE(saveEnabled());
    get<QLineEdit>("inputTlsCA")->setText("/etc/kp/ca.pem");
    get<QSpinBox>("inputMaxConnections")->setValue(300);
    page_->onSave();
    // The stored certificate and key pass through unchanged, while the three edited keys take
    // their new values.
    EXPECT_EQ(document(), with(savedDefaults(), with(input, {{"inputTcp", true},
                                                             {"inputTlsCA", "/etc/kp/ca.pem"},
                                                             {"inputMaxConnections", 300}})));
}

// Bytes that do not decode count as no document: the built-in 30 shows, and the save writes the
// defaults alone, keeping none of the bytes.
TEST_F(OptionsPage, UndecodableDocumentCountsAsNoneAndSaveStartsFromAnEmptyCopy) {
    writeDocumentBytes("not a settings document");
    show();
    EXPECT_EQ(get<QSpinBox>("removalDebugTime")->value(), 30);
    page_->onSave();
    EXPECT_EQ(document(), savedDefaults());
}

class OptionsPageRoundTrip : public OptionsPage {
protected:
    // Every key that pageKeys builds gets a value other than its default, and four more keys are
    // added; the page shows two of those as boxes.
    json fullDocument() const {
        // The exclude record carries an extra Comment field that a save must keep.
        const json exclude = json::array({with(kFilter, {{"Name", "Noise"}, {"Comment", "kept as it is"}})});
        return with({{"actionsEmailServer", "smtp.example.org"},
                     {"unknownKey", json::array({1, 2})},
                     {"popupDesktopNotifications", true},
                     {"trayKeepRunning", true}},
                    pageKeys(true, "yyyy-MM-dd hh:mm:ss AM/PM", {0, 1, 2, 0, 1, 2, 0, 1, 2},
                             {5, 0, 10, 1, 2, 3, 4, 0, 6}, {0, -1, 1, 2, 0, 1, 2, -1, 0}, 7,
                             "/usr/share/sounds/alert.oga", json::array({"Error", "Emergency"}),
                             json::array({"Debug"}), json::array({kFilter}), exclude));
    }
};

TEST_F(OptionsPageRoundTrip, ShowsEveryStoredValueAndAnUnchangedSaveWritesTheSameDocument) {
    writeDocument(fullDocument());
    show();
    // Filling the controls with the stored values is no change of the user's.
    EXPECT_FALSE(saveEnabled());
    EXPECT_TRUE(get<QRadioButton>("hostsDisplayName")->isChecked());
    EXPECT_TRUE(get<QRadioButton>("definedDateFormat")->isChecked());
    // The time list selects by item data, so the stored pattern's time part is matched against
    // that data, not the shown text.
    EXPECT_EQ(get<QComboBox>("userTimeFormat")->currentData().toString(), "hh:mm:ss AM/PM");
    // Row 1 stores level 1, age 0 and unit -1, so its level shows 1 and its removal box is off;
    // row 2 stores age 10 with unit 1.
    EXPECT_EQ(get<QComboBox>("severityAlerting")->currentIndex(), 1);
    EXPECT_FALSE(get<QCheckBox>("removalAlerting")->isChecked());
    EXPECT_EQ(get<QSpinBox>("removalCriticalTime")->value(), 10);
    EXPECT_EQ(get<QComboBox>("removalCriticalUnits")->currentIndex(), 1);
    EXPECT_EQ(get<QSpinBox>("popupEventsTime")->value(), 7);
    EXPECT_TRUE(get<QCheckBox>("popupErrorDisplay")->isChecked());
    EXPECT_FALSE(get<QCheckBox>("popupCriticalDisplay")->isChecked());
    EXPECT_TRUE(get<QCheckBox>("popupDebugPlay")->isChecked());
    EXPECT_EQ(get<QLineEdit>("popupSoundFile")->text(), "/usr/share/sounds/alert.oga");
    EXPECT_TRUE(get<QCheckBox>("popupDesktopNotifications")->isChecked());
    EXPECT_TRUE(get<QCheckBox>("trayKeepRunning")->isChecked());
    // The one stored include filter gives one table row.
    EXPECT_EQ(get<QTableView>("includeFiltersTable")->model()->rowCount(), 1);

    page_->onSave();
    // A save with no edit must write back a document equal to the one read, extra keys and field
    // included.
    EXPECT_EQ(document(), fullDocument());
    expectOneRead();
}

TEST_F(OptionsPageRoundTrip, SaveHandsLevelsPopupFieldsAndDatePatternToTheConsoleState) {
    // An empty dateFormat stores the locale format, so the state can report a change from empty to
    // the defined pattern.
    writeDocument(with(fullDocument(), {{"dateFormat", ""}}));
    ConsoleState& state = app().state();
    // The state loads the same document first, so its old date format is the stored empty one.
    state.loadSettings(app().settings().readDocument());
    QSignalSpy changed(&state, &ConsoleState::settingsChanged);
    show();
    get<QRadioButton>("definedDateFormat")->click();
    get<QComboBox>("severityDebug")->setCurrentIndex(2);
    // setCurrentIndex does not emit activated, which Qt sends only for user choices; emitting it
    // here tells the page of the choice.
    Q_EMIT get<QComboBox>("severityDebug")->activated(2);
    page_->onSave();

    EXPECT_EQ(state.oldDateFormat(), "");
    // Clicking the defined radio picks the first date and time entries, joined by a space.
    EXPECT_EQ(state.newDateFormat(), "dd.MM.yyyy HH:mm:ss");
    // The Debug row's level changes from 1 to 2; every other level is as fullDocument stores it.
    EXPECT_EQ(state.levels(), (SeverityLevels{0, 1, 2, 0, 1, 2, 0, 2, 2}));
    EXPECT_EQ(state.iPopupEvents(), 7);
    EXPECT_EQ(state.popupSound(), "/usr/share/sounds/alert.oga");
    EXPECT_EQ(state.popupDisplayArray(), (QStringList{"Error", "Emergency"}));
    EXPECT_EQ(state.popupPlayArray(), QStringList{"Debug"});
    EXPECT_FALSE(changed.isEmpty());
    EXPECT_EQ(document()["dateFormat"], "dd.MM.yyyy HH:mm:ss");
}

TEST_F(OptionsPageRoundTrip, CancelWritesNothingSendsNothingAndReturnsToTheOpeningPage) {
    writeDocument(fullDocument());
    const auto before = documentBytes();
    // Page 1 becomes the opener that cancel must return to.
    page_->setParentTab(1);
    show();
    QSignalSpy leave(page_.get(), &ConsolePage::pageRequested);
    get<QCheckBox>("removalEmergency")->click();
    get<QCheckBox>("popupEventsPlay")->click();
    // Three edits of different kinds, two boxes and a filter removal, must all be dropped.
    page_->includeFiltersRemove();
    page_->onCancel();
    // The bytes are compared, so cancel must not even rewrite the same content.
    EXPECT_EQ(documentBytes(), before);
    EXPECT_TRUE(pipeMessages().empty());
    ASSERT_EQ(leave.size(), 1);
    // The first argument of pageRequested is the page to show.
    EXPECT_EQ(leave[0][0].toInt(), 1);
}

TEST_F(OptionsPage, RemovalRowTickedByHandShowsOneMinuteAndUntickedSavesZeroAndNoUnit) {
    show();
    auto* box = get<QCheckBox>("removalWarning");
    box->click(); // off
    EXPECT_TRUE(saveEnabled());
    EXPECT_FALSE(get<QSpinBox>("removalWarningTime")->isEnabled());
    EXPECT_EQ(get<QSpinBox>("removalWarningTime")->value(), 0);
    box->click(); // on again, as a user tick
    // A user tick starts the row at 1 with unit index 0, not at the default 30.
    EXPECT_EQ(get<QSpinBox>("removalWarningTime")->value(), 1);
    EXPECT_EQ(get<QComboBox>("removalWarningUnits")->currentIndex(), 0);
    get<QCheckBox>("removalNotice")->click(); // off
    page_->onSave();
    const json saved = document();
    EXPECT_EQ(saved["removalWarning"], 1);
    EXPECT_EQ(saved["removalWarningUnits"], 0);
    // An unticked row saves age 0 and unit -1, while untouched rows keep 30.
    EXPECT_EQ(saved["removalNotice"], 0);
    EXPECT_EQ(saved["removalNoticeUnits"], -1);
    EXPECT_EQ(saved["removalError"], 30);
}

TEST_F(OptionsPage, PopupBoxTickedByHandShowsTenSecondsAndChoosesAllNineInRowOrder) {
    show();
    get<QCheckBox>("popupEventsDisplay")->click();
    // A tick by hand gives 10 seconds and ticks every row box.
    EXPECT_EQ(get<QSpinBox>("popupEventsTime")->value(), 10);
    for (std::size_t i = 0; i < kSeverityCount; ++i) {
        EXPECT_TRUE(get<QCheckBox>(rowName("popup", i, "Display"))->isChecked()) << kRowParts[i];
    }
    page_->onSave();
    EXPECT_EQ(document()["popupEvents"], 10);
    EXPECT_EQ(document()["popupDisplayArray"], allTitles());
    // The state receives the titles in kTitles order.
    EXPECT_EQ(app().state().popupDisplayArray(), kTitles);
}

TEST_F(OptionsPage, RowBoxesKeepEachTitleOnceAndARetickedTitleMovesToTheEnd) {
    // All nine titles are stored with popupEvents 5, so the row boxes show ticked and enabled.
    writeDocument({{"popupEvents", 5}, {"popupDisplayArray", allTitles()}});
    show();
    auto* critical = get<QCheckBox>("popupCriticalDisplay");
    // Untick and then tick again: Critical leaves the list and is appended at its end, not put
    // back at index 2 and not listed twice.
    critical->click();
    critical->click();
    page_->onSave();
    json expected = allTitles();
    // erase(2) drops Critical, the third title in allTitles.
    expected.erase(2);
    expected.push_back("Critical");
    EXPECT_EQ(document()["popupDisplayArray"], expected);
}

TEST_F(OptionsPage, SoundUntickedSavesEmptySoundAndListAndShowsUntickedAgain) {
    writeDocument({{"popupSound", "/usr/share/sounds/a.wav"}, {"popupPlayArray", json::array({"Error"})}});
    show();
    // A stored sound ticks the play box on show.
    EXPECT_TRUE(get<QCheckBox>("popupEventsPlay")->isChecked());
    get<QCheckBox>("popupEventsPlay")->click();
    // Unticking clears the file field.
    EXPECT_EQ(get<QLineEdit>("popupSoundFile")->text(), "");
    page_->onSave();
    EXPECT_EQ(document()["popupSound"], "");
    EXPECT_EQ(document()["popupPlayArray"], json::array());
    // A second show rereads the saved document, where the empty sound leaves the box unticked.
    show();
    EXPECT_FALSE(get<QCheckBox>("popupEventsPlay")->isChecked());
}

TEST_F(OptionsPage, SoundTickedByHandChoosesAllNineAndTypedFileIsSaved) {
    show();
    get<QCheckBox>("popupEventsPlay")->click();
    EXPECT_TRUE(get<QLineEdit>("popupSoundFile")->isEnabled());
    // Typed text is a user edit and enables Save.
    QTest::keyClicks(get<QLineEdit>("popupSoundFile"), "/usr/share/sounds/b.oga");
    EXPECT_TRUE(saveEnabled());
    page_->onSave();
    EXPECT_EQ(document()["popupSound"], "/usr/share/sounds/b.oga");
    EXPECT_EQ(document()["popupPlayArray"], allTitles());
}

// A box or radio button worked by a screen reader (its toggle action) or the keyboard (Space) does
// what a click does: the controls it governs follow and Save is enabled.
struct WorkedBox {
    // box names the control to work; followed tests the effect that should come of it, and must be
    // false before the box is worked.
    const char* box;
    std::function<bool(OptionsPage&)> followed;
};

// gtest prints a parameter by the box's name.
void PrintTo(const WorkedBox& worked, std::ostream* out) {
    *out << worked.box;
}

// Each parameter pairs a box with how it is worked: true means by its accessible toggle, false by
// the Space key.
class OptionsPageBoxes : public OptionsPage,
                         public ::testing::WithParamInterface<std::tuple<WorkedBox, bool>> {};

TEST_P(OptionsPageBoxes, ActAsAClickWhenToggledByAScreenReaderOrTheKeyboard) {
    const auto& [worked, byScreenReader] = GetParam();
    show();
    // The effect must be absent first, so a pass shows that working the box caused it.
    ASSERT_FALSE(worked.followed(*this));
    auto* box = get<QAbstractButton>(worked.box);
    if (byScreenReader) {
        toggleAccessibly(box);
    } else {
        QTest::keyClick(box, Qt::Key_Space);
    }
    EXPECT_TRUE(worked.followed(*this));
    EXPECT_TRUE(saveEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, OptionsPageBoxes,
    ::testing::Combine(
        ::testing::Values(
            WorkedBox{"popupEventsPlay",
                      [](OptionsPage& p) {
                          // Debug's play box is the last of the nine row boxes that ticking the
                          // sound box by hand ticks.
                          return p.get<QLineEdit>("popupSoundFile")->isEnabled() &&
                                 p.get<QCheckBox>("popupDebugPlay")->isChecked();
                      }},
            WorkedBox{"popupEventsDisplay",
                      [](OptionsPage& p) { return p.get<QSpinBox>("popupEventsTime")->value() == 10; }},
            WorkedBox{"removalWarning",
                      [](OptionsPage& p) { return !p.get<QSpinBox>("removalWarningTime")->isEnabled(); }},
            WorkedBox{"definedDateFormat",
                      [](OptionsPage& p) { return p.get<QComboBox>("userDateFormat")->isEnabled(); }},
            WorkedBox{"hostsDisplayName",
                      [](OptionsPage& p) { return p.get<QRadioButton>("hostsDisplayName")->isChecked(); }}),
        ::testing::Bool()),
    [](const auto& param) {
        // Test names join the box and the way it is worked, for example removalWarningByKeyboard.
        return std::string(std::get<0>(param.param).box) +
               (std::get<1>(param.param) ? "ByScreenReader" : "ByKeyboard");
    });

TEST_F(OptionsPage, SoundFileSetByAScreenReaderIsSaved) {
    show();
    toggleAccessibly(get<QCheckBox>("popupEventsPlay"));
    // A value set through the accessible interface must reach both the document and the state.
    setTextAccessibly(get<QLineEdit>("popupSoundFile"), "/usr/share/sounds/c.oga");
    page_->onSave();
    EXPECT_EQ(document()["popupSound"], "/usr/share/sounds/c.oga");
    EXPECT_EQ(app().state().popupSound(), "/usr/share/sounds/c.oga");
}

// The sound chooser opens in the system's sound directory, or in the home directory where there is
// none (never in the parent with the missing name typed in), and offers every sound played here.
TEST_F(OptionsPage, SoundChooserOpensInAnExistingDirectoryAndOffersEverySoundPlayedHere) {
    show();
    get<QCheckBox>("popupEventsPlay")->click();
    QString directory;
    // typed keeps this text only if no chooser ever appears, and then fails the empty-name check.
    QString typed = QStringLiteral("(no chooser)");
    QStringList filters;
    // The chooser is modal and click() blocks inside it, so a timer polls every 10 ms for the
    // active modal widget, records what it offers and rejects it to end the wait.
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (chooser == nullptr) {
            return;
        }
        directory = chooser->directory().absolutePath();
        const auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // A chooser without the name field gives a text that fails the empty-name check.
        typed = name != nullptr ? name->text() : QStringLiteral("(no name field)");
        filters = chooser->nameFilters();
        chooser->reject();
    });
    look.start();
    get<QPushButton>("popupSoundBrowse")->click();
    look.stop();

    const QString sounds = QStringLiteral("/usr/share/sounds");
    // The expected folder depends on the machine: the sounds folder if it exists, otherwise the
    // home folder.
    EXPECT_EQ(directory.toStdString(),
              (QFileInfo(sounds).isDir() ? sounds : QDir(QDir::homePath()).absolutePath()).toStdString());
    EXPECT_EQ(typed.toStdString(), "");
    ASSERT_FALSE(filters.isEmpty());
    for (const QString& suffix : sound_files::playableSuffixes()) {
        // Every playable suffix must appear as *.suffix in the first filter.
        EXPECT_TRUE(filters.first().contains(QStringLiteral("*.") + suffix)) << suffix.toStdString();
    }
    EXPECT_EQ(get<QLineEdit>("popupSoundFile")->text(), ""); // cancelled: nothing chosen
}

TEST_F(OptionsPage, NegativeAgesAndPopupTimesShowAsOffSoSavingKeepsThemOff) {
    // Negative values are not shown as on, and saving writes 0, not the negative number.
    writeDocument({{"removalDebug", -5}, {"removalDebugUnits", 2}, {"popupEvents", -1}});
    show();
    EXPECT_FALSE(get<QCheckBox>("removalDebug")->isChecked());
    EXPECT_FALSE(get<QCheckBox>("popupEventsDisplay")->isChecked());
    page_->onSave();
    EXPECT_EQ(document()["removalDebug"], 0);
    EXPECT_EQ(document()["popupEvents"], 0);
}

struct DateCase {
    // stored is the document's pattern; dateEntry and timeEntry are the data of the selected
    // entries; saved is what onSave writes.
    const char* stored;
    bool defined;
    const char* dateEntry;
    const char* timeEntry;
    const char* saved;
};

// An empty stored pattern prints as the locale's.
void PrintTo(const DateCase& c, std::ostream* out) {
    *out << (*c.stored != '\0' ? c.stored : "the locale's");
}

class OptionsPageDates : public OptionsPage, public ::testing::WithParamInterface<DateCase> {};

// The defined radio is on exactly when a pattern is stored, and the pattern is split at its first
// space. For example, "EEE,d.MMM HH.mm" gives "EEE,d.MMM" and "HH.mm", and "yyyy-MM-dd" gives an
// empty time.
TEST_P(OptionsPageDates, StoredPatternIsShownByItsEntriesAndSavedBack) {
    const DateCase& c = GetParam();
    writeDocument({{"dateFormat", c.stored}});
    show();
    EXPECT_EQ(get<QRadioButton>("definedDateFormat")->isChecked(), c.defined);
    EXPECT_EQ(get<QComboBox>("userDateFormat")->currentData().toString(), QString::fromUtf8(c.dateEntry));
    EXPECT_EQ(get<QComboBox>("userTimeFormat")->currentData().toString(), QString::fromUtf8(c.timeEntry));
    page_->onSave();
    EXPECT_EQ(document()["dateFormat"], c.saved);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, OptionsPageDates,
    ::testing::Values(
        DateCase{"", false, "", "", ""},
        DateCase{"dd.MM.yyyy HH:mm:ss", true, "dd.MM.yyyy", "HH:mm:ss", "dd.MM.yyyy HH:mm:ss"},
        DateCase{"yyyy-MM-dd h:mm AM/PM", true, "yyyy-MM-dd", "h:mm AM/PM", "yyyy-MM-dd h:mm AM/PM"},
        // A 12-hour time stored without the marker is shown by the entry that has it.
        DateCase{"yyyy-MM-dd hh:mm", true, "yyyy-MM-dd", "hh:mm AM/PM", "yyyy-MM-dd hh:mm AM/PM"},
        // Patterns the lists do not offer are kept as they are.
        DateCase{"EEE,d.MMM HH.mm", true, "EEE,d.MMM", "HH.mm", "EEE,d.MMM HH.mm"},
        DateCase{"yyyy-MM-dd 'at' mm", true, "yyyy-MM-dd", "'at' mm", "yyyy-MM-dd 'at' mm"},
        DateCase{"yyyy-MM-dd", true, "yyyy-MM-dd", "", "yyyy-MM-dd"}),
    test::NameOf{});

TEST_F(OptionsPage, ChoosingTheDefinedFormatSelectsTheFirstEntriesAndTheLocaleOneClearsThem) {
    show();
    get<QRadioButton>("definedDateFormat")->click();
    EXPECT_TRUE(get<QComboBox>("userDateFormat")->isEnabled());
    // The first entries are dd.MM.yyyy and HH:mm:ss, joined by a space.
    EXPECT_EQ(page_->chosenDateFormat(), "dd.MM.yyyy HH:mm:ss");
    get<QComboBox>("userTimeFormat")
        ->setCurrentIndex(get<QComboBox>("userTimeFormat")->findData("h:mm AM/PM"));
    EXPECT_EQ(page_->chosenDateFormat(), "dd.MM.yyyy h:mm AM/PM");
    get<QRadioButton>("localeDateFormat")->click();
    // Going back to the locale clears the date selection and empties the pattern; the radio
    // switches count as edits.
    EXPECT_EQ(get<QComboBox>("userDateFormat")->currentIndex(), -1);
    EXPECT_EQ(page_->chosenDateFormat(), "");
    EXPECT_TRUE(saveEnabled());
}

// The filter editor on the options page.
class FilterEditor : public OptionsPage {
protected:
    // filterSheet is null when no editor is open; EXPECT rather than ASSERT lets this return, and
    // callers assert on the result.
    ToolsViewFilter* sheet() {
        ToolsViewFilter* s = page_->filterSheet();
        EXPECT_NE(s, nullptr);
        return s;
    }
    void select(const char* table, int row) { get<QTableView>(table)->selectRow(row); }
    // Saves the page and reads one list from the document, so each call saves again.
    json savedList(const char* key) {
        page_->onSave();
        return document()[key];
    }
};

TEST_F(FilterEditor, AddWhileARowIsSelectedOpensANewFilterAndAppendsIt) {
    const json second = with(kFilter, {{"Name", "Second"}});
    writeDocument({{"includeFiltersArray", json::array({kFilter, second})},
                   {"excludeFiltersArray", json::array({kFilter})}});
    // show() runs before each list so the page rereads the document, which the first pass has
    // already saved.
    for (const char* list : {"includeFilters", "excludeFilters"}) {
        SCOPED_TRACE(list);
        show();
        const std::string name = list;
        // A row is selected to show that Add ignores the selection: the sheet opens on a new
        // record, not in edit mode.
        select((name + "Table").c_str(), 0);
        EXPECT_TRUE(get<QPushButton>(name + "Edit")->isEnabled());
        get<QPushButton>(name + "Add")->click();
        ToolsViewFilter* s = sheet();
        ASSERT_NE(s, nullptr);
        EXPECT_FALSE(s->isEditing());
        EXPECT_EQ(control<QLineEdit>(s, "filterName")->text(), "New Filter");
        EXPECT_TRUE(control<QLineEdit>(s, "filterName")->isEnabled());
        // Edit stays disabled while the sheet is open.
        EXPECT_FALSE(get<QPushButton>(name + "Edit")->isEnabled());
        s->onSave();
        // Lets deferred deletions run, so a sheet closed by its save is gone before the page
        // saves.
        processDeferredDeletes();
        const json saved = savedList((name + "Array").c_str());
        ASSERT_FALSE(saved.empty());
        // A new filter's default values match everything, and the record is appended after the
        // existing ones.
        EXPECT_EQ(saved.back(), (json{{"Name", "New Filter"},
                                      {"IP", "0.0.0.0"},
                                      {"Mask", "0"},
                                      {"Facility", "*"},
                                      {"Severity", "*"},
                                      {"Message", "*"}}));
        EXPECT_EQ(saved[0], kFilter);
    }
}

TEST_F(FilterEditor, EditKeepsTheNameAndThePlaceAndStoresTypedValuesAsText) {
    const json first = with(kFilter, {{"Name", "First"}});
    writeDocument({{"excludeFiltersArray", json::array({first, kFilter})}});
    show();
    select("excludeFiltersTable", 1);
    get<QPushButton>("excludeFiltersEdit")->click();
    ToolsViewFilter* s = sheet();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->isEditing());
    auto* name = control<QLineEdit>(s, "filterName");
    // Edit opens row 1, which holds kFilter, with its name locked.
    EXPECT_EQ(name->text(), "Router");
    EXPECT_FALSE(name->isEnabled());
    EXPECT_EQ(control<QLineEdit>(s, "filterMask")->text(), "24");
    EXPECT_EQ(control<QComboBox>(s, "filterFacility")->currentText(), "Local7");
    // setEditText sets the editable combo's text, and the save must store it as text.
    control<QComboBox>(s, "filterFacility")->setEditText("Kernel");
    control<QLineEdit>(s, "filterMask")->setText("16");
    s->onSave();
    EXPECT_TRUE(saveEnabled());
    // The edited record stays at index 1, with Mask stored as the string "16".
    EXPECT_EQ(savedList("excludeFiltersArray"),
              json::array({first, with(kFilter, {{"Facility", "Kernel"}, {"Mask", "16"}})}));
}

// An IPv6 range is typed as an IPv4 one is: the address, and a prefix length of up to 128.
TEST_F(FilterEditor, AnIPv6RangeCanBeTypedAndIsStored) {
    const json first = with(kFilter, {{"Name", "First"}});
    writeDocument({{"excludeFiltersArray", json::array({first, kFilter})}});
    show();
    select("excludeFiltersTable", 1);
    get<QPushButton>("excludeFiltersEdit")->click();
    ToolsViewFilter* s = sheet();
    ASSERT_NE(s, nullptr);
    auto* ip = control<QLineEdit>(s, "filterIP");
    auto* mask = control<QLineEdit>(s, "filterMask");
    ip->clear();
    mask->clear();
    QTest::keyClicks(ip, "2001:db8::");
    // Typing 1289 stops at 128: the fourth key is refused, since a prefix above 128 is not
    // accepted.
    QTest::keyClicks(mask, "1289");
    EXPECT_EQ(mask->text(), "128") << "no prefix beyond 128";
    mask->clear();
    QTest::keyClicks(mask, "64");
    s->onSave();
    EXPECT_EQ(savedList("excludeFiltersArray"),
              json::array({first, with(kFilter, {{"IP", "2001:db8::"}, {"Mask", "64"}})}));
}

TEST_F(FilterEditor, AMaskWrittenAsANumberIsShownAsThatNumber) {
    // A mask stored as the number 24 rather than a string must still show as 24.
    writeDocument({{"excludeFiltersArray", json::array({with(kFilter, {{"Mask", 24}})})}});
    show();
    select("excludeFiltersTable", 0);
    get<QPushButton>("excludeFiltersEdit")->click();
    ToolsViewFilter* s = sheet();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(control<QLineEdit>(s, "filterMask")->text(), "24");
}

TEST_F(FilterEditor, AnyButtonsSetTheValuesThatMatchEverything) {
    writeDocument({{"includeFiltersArray", json::array({kFilter})}});
    show();
    select("includeFiltersTable", 0);
    // Opens the sheet for the selected include row directly through the page.
    page_->includeFilters(false);
    ToolsViewFilter* s = sheet();
    ASSERT_NE(s, nullptr);
    for (const char* any : {"anyHost", "anyFacility", "anySeverity", "anyMessage"}) {
        control<QPushButton>(s, any)->click();
    }
    // anyHost sets both IP and Mask. Name keeps its value, and Severity was already *.
    EXPECT_EQ(s->record(),
              with(kFilter, {{"IP", "0.0.0.0"}, {"Mask", "0"}, {"Facility", "*"}, {"Message", "*"}}));
}

TEST_F(FilterEditor, RemoveTakesOutTheSelectedRecordAndEveryEqualOne) {
    const json other = with(kFilter, {{"Name", "Other"}});
    writeDocument({{"includeFiltersArray", json::array({kFilter, other, kFilter})}});
    show();
    // Row 2 is selected, but both copies of kFilter, at rows 0 and 2, go; Other stays.
    select("includeFiltersTable", 2);
    get<QPushButton>("includeFiltersRemove")->click();
    // Nothing is selected after the removal, so Remove is disabled.
    EXPECT_FALSE(get<QPushButton>("includeFiltersRemove")->isEnabled());
    EXPECT_EQ(savedList("includeFiltersArray"), json::array({other}));
}

TEST_F(FilterEditor, CancelledSheetLeavesListsAndSaveButtonAsTheyWere) {
    writeDocument({{"includeFiltersArray", json::array({kFilter})}});
    show();
    select("includeFiltersTable", 0);
    page_->includeFilters(false);
    ToolsViewFilter* s = sheet();
    ASSERT_NE(s, nullptr);
    control<QLineEdit>(s, "filterMessage")->setText("changed");
    s->onCancel();
    // A cancelled sheet is no edit: Save stays off and the record keeps its message.
    EXPECT_FALSE(saveEnabled());
    EXPECT_EQ(savedList("includeFiltersArray"), json::array({kFilter}));
}

TEST(FilterChoices, ListsStartWithTheAnyEntryAndUseTheStoredSpellings) {
    const QStringList facilities = CriteriaFields::facilityChoices();
    EXPECT_EQ(facilities.first(), "*");
    // Entries are matched by exact text: the test fixes which of two spellings the list must
    // offer, and requires Security to appear exactly once.
    EXPECT_TRUE(facilities.contains("Loacl1"));
    EXPECT_FALSE(facilities.contains("Local1"));
    EXPECT_EQ(facilities.count("Security"), 1);
    const QStringList severities = CriteriaFields::severityChoices();
    EXPECT_EQ(severities.first(), "*");
    // Severity choices use the stored titles, such as Informational and Alert, not the
    // control-name parts.
    EXPECT_TRUE(severities.contains("Informational"));
    EXPECT_TRUE(severities.contains("Alert"));
}

} // namespace
} // namespace kp::test
