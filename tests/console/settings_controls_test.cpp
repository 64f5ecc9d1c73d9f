/*
 * Builds every settings page and sheet and checks that its controls can be found by field name.
 * Each Surface gives a label, a factory that builds the widget for the fixture's AppDelegate, and
 * the names expected in it; the parameterised fixture runs both checks over every surface. The
 * Options page's names are made by optionsNames, which adds the severity rows to its fixed names.
 */
#include "CaseName.h"
#include "NamedControls.h"
#include "SettingsPageFixture.h"
#include "core/ConsoleState.h"
#include "settings/ActionCommandEmail.h"
#include "settings/ActionCommandEvent.h"
#include "settings/ActionCommandForward.h"
#include "settings/ActionCommandRun.h"
#include "settings/ActionView.h"
#include "settings/ActionsEmailFormat.h"
#include "settings/ActionsEmailServer.h"
#include "settings/ActionsEmailTest.h"
#include "settings/ToolsViewActions.h"
#include "settings/ToolsViewExport.h"
#include "settings/ToolsViewFilter.h"
#include "settings/ToolsViewOptions.h"

#include <functional>

namespace kp::test {
namespace {

// The nine severity rows, each put in place of the % of the row patterns.
const char* const kRowParts[] = {"Emergency", "Alerting",    "Critical", "Error",  "Warning",
                                 "Notice",    "Information", "Debug",    "Unknown"};

std::vector<std::string> optionsNames() {
    std::vector<std::string> names{
        "hostsDisplayIP",       "hostsDisplayName",    "localeDateFormat",   "definedDateFormat",
        "userDateFormat",       "userTimeFormat",      "popupEventsDisplay", "popupEventsTime",
        "popupEventsPlay",      "popupSoundFile",      "popupSoundBrowse",   "popupDesktopNotifications",
        "trayKeepRunning",      "includeFiltersTable", "includeFiltersAdd",  "includeFiltersEdit",
        "includeFiltersRemove", "excludeFiltersTable", "excludeFiltersAdd",  "excludeFiltersEdit",
        "excludeFiltersRemove", "saveButton",          "cancelButton"};
    // 9 rows × 6 patterns add 54 names to the 23 fixed ones, 77 in all; "removal%Time" with
    // "Error" gives "removalErrorTime".
    for (const char* row : kRowParts) {
        for (const char* pattern :
             {"severity%", "removal%", "removal%Time", "removal%Units", "popup%Display", "popup%Play"}) {
            std::string name = pattern;
            // Replaces only the first %, and each pattern has one.
            name.replace(name.find('%'), 1, row);
            names.push_back(name);
        }
    }
    return names;
}

// A widget to check: its label, how to build it and the field names it must hold.
struct Surface {
    const char* what;
    std::function<std::unique_ptr<QWidget>(AppDelegate&)> make;
    std::vector<std::string> names;
};

// gtest prints the label of a failing surface instead of its bytes.
void PrintTo(const Surface& surface, std::ostream* out) {
    *out << surface.what;
}

// SettingsPageFixture provides the app() handed to each factory.
class SettingsControls : public SettingsPageFixture, public ::testing::WithParamInterface<Surface> {};

// Scripts and assistive tools find every control by its field name, as object name and as
// accessible description alike.
TEST_P(SettingsControls, EveryControlCarriesItsFieldNameAsObjectNameAndAccessibleDescription) {
    const Surface& surface = GetParam();
    std::unique_ptr<QWidget> widget = surface.make(app());
    for (const auto& name : surface.names) {
        // Searched among all descendants, so a control inside a group or layout is found too.
        auto* found = widget->findChild<QWidget*>(QString::fromStdString(name));
        ASSERT_NE(found, nullptr) << "no control named " << name;
        EXPECT_EQ(found->accessibleDescription().toStdString(), name);
    }
    // The other way round: every named child must carry its name as description as well, except
    // those whose names start with "qt_".
    for (const QWidget* child : widget->findChildren<QWidget*>()) {
        const QString name = child->objectName();
        if (!name.isEmpty() && !name.startsWith(QLatin1String("qt_"))) {
            EXPECT_EQ(child->accessibleDescription().toStdString(), name.toStdString());
        }
    }
}

// No control is left without a name, the captions and notes included.
TEST_P(SettingsControls, NoControlIsLeftUnnamed) {
    std::unique_ptr<QWidget> widget = GetParam().make(app());
    // The top widget gets the surface's label as its name before the check.
    widget->setObjectName(QString::fromLatin1(GetParam().what));
    expectNamedControls(*widget);
}

// Builds a page for the app with no parent and calls willAppear on it before any check runs.
template <typename Page> std::function<std::unique_ptr<QWidget>(AppDelegate&)> page() {
    return [](AppDelegate& app) {
        auto made = std::make_unique<Page>(app, nullptr);
        made->willAppear();
        return std::unique_ptr<QWidget>(std::move(made));
    };
}

// Builds a sheet with no parent over an empty JSON object; the AppDelegate is not used.
template <typename Sheet> std::function<std::unique_ptr<QWidget>(AppDelegate&)> workSheet() {
    return [](AppDelegate&) {
        return std::unique_ptr<QWidget>(std::make_unique<Sheet>(nullptr, nlohmann::json::object()));
    };
}

// Filter and Action are built with std::nullopt, with no entry to edit, and the mail sheets read
// app.settings(); Mail and MailTest share the recipient names.
INSTANTIATE_TEST_SUITE_P(
    PagesAndSheets, SettingsControls,
    ::testing::Values(
        Surface{"Options", page<ToolsViewOptions>(), optionsNames()},
        Surface{"Filter",
                [](AppDelegate&) { return std::make_unique<ToolsViewFilter>(nullptr, std::nullopt); },
                {"filterName", "filterIP", "filterMask", "filterFacility", "filterSeverity", "filterMessage",
                 "anyHost", "anyFacility", "anySeverity", "anyMessage"}},
        Surface{"Actions",
                page<ToolsViewActions>(),
                {"actionsTable", "actionsAdd", "actionsEdit", "actionsRemove", "emailServer", "emailFormat",
                 "emailTest", "saveButton"}},
        Surface{"Action",
                [](AppDelegate&) { return std::make_unique<ActionView>(nullptr, std::nullopt); },
                {"actionName", "actionIP", "actionMask", "actionFacility", "actionSeverity", "actionMessage",
                 "actionRun", "actionEmail", "actionEvent", "actionForward", "actionRunText",
                 "actionEmailText", "actionEventText", "actionForwardText"}},
        Surface{"Run", workSheet<ActionCommandRun>(), {"taskCommand", "taskArguments", "taskEnvironment"}},
        Surface{"Mail",
                workSheet<ActionCommandEmail>(),
                {"recipientsTable", "recipientEmail", "addRecipient", "removeRecipient"}},
        Surface{"Event", workSheet<ActionCommandEvent>(), {"eventType", "eventFormat"}},
        Surface{"Forward",
                workSheet<ActionCommandForward>(),
                {"forwardTarget", "forwardTransport", "forwardFormat", "forwardCA", "forwardCABrowse",
                 "forwardCertificate", "forwardCertificateBrowse", "forwardKey", "forwardKeyBrowse"}},
        Surface{
            "MailServer",
            [](AppDelegate& app) { return std::make_unique<ActionsEmailServer>(app.settings(), nullptr); },
            {"serverName", "serverPort", "serverSender", "serverUsername", "serverPassword", "serverSecurity",
             "serverTimeout", "timeoutSlider"}},
        Surface{
            "MailFormat",
            [](AppDelegate& app) { return std::make_unique<ActionsEmailFormat>(app.settings(), nullptr); },
            {"sendSubject", "textSubject", "sendBody", "textBody"}},
        Surface{"MailTest",
                [](AppDelegate& app) {
                    // The test sheet also takes the console state.
                    return std::make_unique<ActionsEmailTest>(app.settings(), app.state(), nullptr);
                },
                {"recipientsTable", "recipientEmail", "addRecipient", "removeRecipient"}},
        Surface{"Export",
                page<ToolsViewExport>(),
                {"exportText", "textInterval", "textLocation", "textBrowse", "exportDatabase",
                 "databaseInterval", "databaseLocation", "databaseBrowse", "saveButton"}}),
    test::NameOf{});

} // namespace
} // namespace kp::test
