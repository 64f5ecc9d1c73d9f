/*
 * Makes every page or sheet that saves the settings document fail its save in each way the data
 * directory can be broken. It then checks that exactly one notice names the path and reason, the
 * edit stays on screen, the document is unchanged, and no pipe message is sent. Combine crosses
 * each Saver with each Condition. A Saver's run shows its page with the recorder as failure
 * notice, edits it, and calls breakStore, which applies the Condition and records before_. It then
 * saves under OwnerPermissions, and the test body checks the notice and compares snapshot() with
 * before_.
 */
#include "OwnerPermissions.h"
#include "SettingsPageFixture.h"
#include "core/ConsoleState.h"
#include "settings/ActionsEmailFormat.h"
#include "settings/ActionsEmailServer.h"
#include "settings/ToolsViewActions.h"
#include "settings/ToolsViewExport.h"
#include "settings/ToolsViewOptions.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableView>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <tuple>

namespace kp::test {
namespace {

using nlohmann::json;

// The starting document. It holds values the savers edit (hosts display, one action to remove, the
// mail subject and server) plus futureKey, which none of them edits.
const json kDocument = {{"hostsDisplay", false},
                        {"actionsArray", json::array({{{"Name", "page admin"}}})},
                        {"actionsFormatSubject", "$message"},
                        {"actionsEmailServer", "smtp.example.org"},
                        {"futureKey", 7}};

// Why a save fails: what is done to the data directory, and the reason the user must be told.
struct Condition {
    const char* name;
    std::function<void(const std::string& directory, const std::string& document)> make;
    const char* why;
};

const Condition kConditions[] = {
    {"ReadOnlyDataDirectory",
     [](const std::string& directory, const std::string& document) {
         // A read-only file in a read-only directory blocks both writing in place and replacing
         // the file, under owner permissions.
         ASSERT_EQ(::chmod(document.c_str(), 0444), 0);
         ASSERT_EQ(::chmod(directory.c_str(), 0555), 0);
     },
     "Permission denied"},
    {"DocumentReplacedByADirectory",
     [](const std::string&, const std::string& document) {
         // An empty directory takes the document's place; snapshot() then reports "<empty
         // directory>".
         std::filesystem::remove(document);
         std::filesystem::create_directory(document);
     },
     "Is a directory"},
};

// Declared early so that Saver::run can take the fixture by reference.
class SaveFailure;

// A page or sheet that saves the document: `run` shows it, edits it, breaks the store through
// `fixture.breakStore()` and saves; then checks that the edit is still shown and that nothing
// says it was saved.
struct Saver {
    const char* name;
    const char* message;
    std::function<void(SaveFailure& fixture)> run;
};

class SaveFailure : public SettingsPageFixture,
                    public ::testing::WithParamInterface<std::tuple<Saver, Condition>> {
public:
    using SettingsPageFixture::app;

    // before_ is taken after the breakage, so the final comparison only checks that the failed
    // save changed nothing more.
    void breakStore() {
        const Condition& condition = std::get<1>(GetParam());
        condition.make(directory_, settingsPath());
        before_ = snapshot();
    }
    // The document's bytes, or a mark for the directory in its place.
    std::optional<std::string> snapshot() const {
        // A directory has no bytes to read, so a marker stands in, telling an empty directory from
        // a filled one.
        if (std::filesystem::is_directory(settingsPath())) {
            return std::filesystem::is_empty(settingsPath()) ? "<empty directory>" : "<directory>";
        }
        return documentBytes();
    }
    UserNotice recorder() {
        // Records every notice; the test expects exactly one per run.
        return [this](const QString& message, const QString& informative) {
            notices_.emplace_back(message, informative);
        };
    }
    // Saves as an ordinary owner would, whom a read-only directory stops.
    template <typename F> void save(F&& onSave) {
        const OwnerPermissions owner;
        onSave();
    }
    void expectPageStays(ConsolePage& page, const std::function<void()>& save) {
        // The spy must exist before the save. Any pageRequested means the page tried to leave, and
        // the save button must stay enabled afterwards.
        QSignalSpy left(&page, &ConsolePage::pageRequested);
        // this-> selects the member template, since the parameter is also named save.
        this->save(save);
        EXPECT_EQ(left.count(), 0) << "a failed save left the page";
        EXPECT_TRUE(control<QPushButton>(&page, "saveButton")->isEnabled());
    }

    std::vector<std::pair<QString, QString>> notices_;
    std::optional<std::string> before_;
};

template <typename Page> std::unique_ptr<Page> showPage(SaveFailure& f) {
    auto page = std::make_unique<Page>(f.app(), nullptr);
    page->setFailureNotice(f.recorder());
    // willAppear runs after the recorder is installed, so a notice raised while the page appears
    // is recorded too.
    page->willAppear();
    return page;
}

const Saver kSavers[] = {
    {"OptionsPage", "The options could not be saved.",
     [](SaveFailure& f) {
         // A failed save must not reach ConsoleState: any settingsChanged would hand other pages
         // unsaved values.
         QSignalSpy stateChanged(&f.app().state(), &ConsoleState::settingsChanged);
         auto page = showPage<ToolsViewOptions>(f);
         control<QRadioButton>(page.get(), "hostsDisplayName")->click();
         f.breakStore();
         f.expectPageStays(*page, [&] { page->onSave(); });
         EXPECT_TRUE(control<QRadioButton>(page.get(), "hostsDisplayName")->isChecked());
         EXPECT_EQ(stateChanged.count(), 0) << "the other pages took values that were not saved";
     }},
    {"ExportPage", "The export settings could not be saved.",
     [](SaveFailure& f) {
         auto page = showPage<ToolsViewExport>(f);
         control<QCheckBox>(page.get(), "exportText")->click();
         f.breakStore();
         f.expectPageStays(*page, [&] { page->onSave(); });
         EXPECT_TRUE(control<QCheckBox>(page.get(), "exportText")->isChecked());
     }},
    {"ActionsPage", "The actions could not be saved.",
     [](SaveFailure& f) {
         auto page = showPage<ToolsViewActions>(f);
         page->actionsTable()->selectRow(0);
         page->removeActions();
         f.breakStore();
         f.expectPageStays(*page, [&] { page->onSave(); });
         EXPECT_EQ(page->actionsTable()->model()->rowCount(), 0);
     }},
    {"MailFormatSheet", "The mail format could not be saved.",
     [](SaveFailure& f) {
         // The sheets work on the settings directly and emit no pageRequested. They are saved
         // through f.save, and their failure shows as a result other than Accepted.
         ActionsEmailFormat sheet(f.app().settings(), nullptr);
         sheet.setNotice(f.recorder());
         control<QLineEdit>(&sheet, "textSubject")->setText(QStringLiteral("changed"));
         f.breakStore();
         f.save([&] { sheet.onSave(); });
         EXPECT_NE(sheet.result(), QDialog::Accepted);
         EXPECT_EQ(control<QLineEdit>(&sheet, "textSubject")->text(), "changed");
     }},
    {"MailServerSheet", "The mail server settings could not be saved.",
     [](SaveFailure& f) {
         ActionsEmailServer sheet(f.app().settings(), nullptr);
         sheet.setNotice(f.recorder());
         control<QLineEdit>(&sheet, "serverName")->setText(QStringLiteral("smtp.changed.org"));
         f.breakStore();
         f.save([&] { sheet.onSave(); });
         EXPECT_NE(sheet.result(), QDialog::Accepted);
         EXPECT_EQ(control<QLineEdit>(&sheet, "serverName")->text(), "smtp.changed.org");
     }},
};

TEST_P(SaveFailure, SaysWhatFailedAndWhyKeepsTheEditsAndChangesNothing) {
    const auto& [saver, condition] = GetParam();
    writeDocument(kDocument);
    pipeMessages();

    saver.run(*this);

    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0].first, QString::fromLatin1(saver.message));
    // What failed and why, and for a refusal what the user can do about it.
    const QString& reason = notices_[0].second;
    // The reason must begin with the document's path, ": " and the condition's text, e.g. "<path>:
    // Is a directory".
    EXPECT_TRUE(reason.startsWith(QString::fromStdString(settingsPath()) + ": " + condition.why))
        << reason.toStdString();
    // A "sudo " hint must appear exactly when the cause is Permission denied.
    EXPECT_EQ(reason.contains(QStringLiteral("sudo ")),
              std::string_view(condition.why) == "Permission denied")
        << reason.toStdString();
    EXPECT_EQ(snapshot(), before_) << "the document changed";
    EXPECT_TRUE(pipeMessages().empty()) << "the server was told to read a document that was not saved";
}

// Five savers by two conditions give ten cases, named e.g. "OptionsPage_ReadOnlyDataDirectory".
INSTANTIATE_TEST_SUITE_P(PagesAndSheets, SaveFailure,
                         ::testing::Combine(::testing::ValuesIn(kSavers), ::testing::ValuesIn(kConditions)),
                         [](const ::testing::TestParamInfo<SaveFailure::ParamType>& caseInfo) {
                             return std::string(std::get<0>(caseInfo.param).name) + "_" +
                                    std::get<1>(caseInfo.param).name;
                         });

} // namespace
} // namespace kp::test
