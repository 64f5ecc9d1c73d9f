/*
 * Builds the general options page as one scrolling column of parts: the hosts choice, date format,
 * severities, popups, input and the include and exclude filter lists, with Save and Cancel below.
 * Every part's change signal only enables Save. willAppear keeps the read document in settings_
 * and shows it through GeneralOptions::fromSettings. options() collects the controls back into one
 * GeneralOptions, which onSave applies to settings_, saves whole and then hands to ConsoleState.
 */
#include "settings/ToolsViewOptions.h"

#include "app/AppDelegate.h"
#include "settings/CriteriaFields.h"
#include "settings/DateFormatChooser.h"
#include "settings/InputOptions.h"
#include "settings/PopupOptions.h"
#include "settings/SeverityTable.h"
#include "settings/ToolsViewFilter.h"
#include "widgets/ControlName.h"
#include "widgets/PageTitle.h"
#include "widgets/QuietControls.h"
#include "widgets/RecordListEditor.h"
#include "widgets/SheetButtons.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

namespace kp {

// The footer sits outside the scroll area, so Save and Cancel stay visible however far the content
// scrolls.
ToolsViewOptions::ToolsViewOptions(AppDelegate& app, QWidget* parent) : ConsolePage(app, parent) {
    scroll_ = new QScrollArea(this);
    nameControl(scroll_, QStringLiteral("optionsScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidget(buildContent());

    auto* buttons = new SheetButtons(this, tr("Save"));
    saveButton_ = buttons->saveButton();
    connect(saveButton_, &QPushButton::clicked, this, &ToolsViewOptions::onSave);
    connect(buttons->cancelButton(), &QPushButton::clicked, this, &ToolsViewOptions::onCancel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll_, 1);
    auto* foot = new QHBoxLayout;
    foot->setContentsMargins(20, 8, 20, 16);
    foot->addWidget(buttons);
    layout->addLayout(foot);
}

// Each part is created and wired to enableSave before the layout places it. In the top row the
// hosts box takes one share of the width and the date chooser two.
QWidget* ToolsViewOptions::buildContent() {
    auto* content = new QWidget;
    nameControl(content, QStringLiteral("optionsContent"));
    dates_ = new DateFormatChooser(content);
    connect(dates_, &DateFormatChooser::changed, this, &ToolsViewOptions::enableSave);
    severities_ = new SeverityTable(content);
    connect(severities_, &SeverityTable::changed, this, &ToolsViewOptions::enableSave);
    popups_ = new PopupOptions(content);
    connect(popups_, &PopupOptions::changed, this, &ToolsViewOptions::enableSave);
    input_ = new InputOptions(content);
    connect(input_, &InputOptions::changed, this, &ToolsViewOptions::enableSave);

    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 20, 20, 12);
    layout->setSpacing(12);
    layout->addWidget(new PageTitle(tr("General options"), QStringLiteral("optionsTitle"), content));
    auto* displayRow = new QHBoxLayout;
    displayRow->addWidget(buildHosts(), 1);
    displayRow->addWidget(dates_, 2);
    layout->addLayout(displayRow);
    layout->addWidget(severities_);
    layout->addWidget(popups_);
    layout->addWidget(input_);
    layout->addWidget(buildFilters(include_, QStringLiteral("includeFilters"), tr("Include filters"), true));
    layout->addWidget(buildFilters(exclude_, QStringLiteral("excludeFilters"), tr("Exclude filters"), false));
    layout->addStretch();
    return content;
}

QWidget* ToolsViewOptions::buildHosts() {
    auto* box = new QGroupBox(tr("Hosts"), this);
    nameControl(box, QStringLiteral("hostsBox"));
    hostsDisplayIP_ = new QRadioButton(tr("Store the sender's address"), box);
    nameControl(hostsDisplayIP_, QStringLiteral("hostsDisplayIP"));
    hostsDisplayName_ = new QRadioButton(tr("Store the sender's host name"), box);
    nameControl(hostsDisplayName_, QStringLiteral("hostsDisplayName"));
    // The button group makes the two choices exclusive.
    auto* group = new QButtonGroup(box);
    group->addButton(hostsDisplayIP_);
    group->addButton(hostsDisplayName_);
    // hostsDisplay: the buttons carry the choice; choosing one only enables Save.
    for (QRadioButton* button : {hostsDisplayIP_, hostsDisplayName_}) {
        // A change of choice toggles both buttons, one off and one on. Acting only on the checked
        // one enables Save once per choice.
        connect(button, &QRadioButton::toggled, this, [this](bool checked) {
            if (checked) {
                enableSave();
            }
        });
    }
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(hostsDisplayIP_);
    layout->addWidget(hostsDisplayName_);
    layout->addStretch();
    return box;
}

// Fills the caller's pointer (include_ or exclude_) through the reference and returns the group
// box around it. From prefix "includeFilters" the list's controls get the names
// "includeFiltersTable", "includeFiltersAdd", "includeFiltersEdit" and "includeFiltersRemove".
// Records are edited in a ToolsViewFilter sheet parented to the page.
QWidget* ToolsViewOptions::buildFilters(RecordListEditor*& list, const QString& prefix, const QString& title,
                                        bool include) {
    auto* box = new QGroupBox(title, this);
    nameControl(box, prefix + QStringLiteral("Box"));
    list = new RecordListEditor(criteriaColumns(),
                                {prefix + QStringLiteral("Table"), title, prefix + QStringLiteral("Add"),
                                 prefix + QStringLiteral("Edit"), prefix + QStringLiteral("Remove")},
                                RecordListEditor::Removal::EqualRecords, box);
    list->useSheet<ToolsViewFilter>();
    list->setSheetParent(this);
    list->table()->setMinimumHeight(110);
    connect(list, &RecordListEditor::edited, this, &ToolsViewOptions::enableSave);
    auto* note = namedLabel(include ? tr("Only events that match one of these are stored (all, when empty).")
                                    : tr("Events that match one of these are never stored."),
                            prefix + QStringLiteral("Note"), box);
    note->setWordWrap(true);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(note);
    layout->addWidget(list);
    return box;
}

// Each showing starts with Save disabled and the content scrolled to the top.
void ToolsViewOptions::willAppear() {
    const QuietControls quiet(this);
    saveButton_->setEnabled(false);
    scroll_->verticalScrollBar()->setValue(0);
    auto document = app().settings().readDocument();
    // Save starts from the document as read, so every key the page does not show survives.
    settings_ = document ? *document : nlohmann::json::object();
    // fromSettings receives the optional document as read, including when it is empty.
    showOptions(GeneralOptions::fromSettings(document));
    scroll_->setFocus();
}

void ToolsViewOptions::showOptions(const GeneralOptions& options) {
    (options.hostsDisplay ? hostsDisplayName_ : hostsDisplayIP_)->setChecked(true);
    dates_->setFormat(options.dateFormat);
    severities_->setValues(options);
    popups_->setValues(options);
    input_->setValues(options);
    include_->setArray(options.includeFilters);
    exclude_->setArray(options.excludeFilters);
}

// Builds a fresh GeneralOptions. The three part widgets fill their own fields through takeValues,
// and the filter lists give their arrays.
GeneralOptions ToolsViewOptions::options() const {
    GeneralOptions options;
    options.hostsDisplay = hostsDisplayName_->isChecked();
    options.dateFormat = dates_->format();
    severities_->takeValues(options);
    popups_->takeValues(options);
    input_->takeValues(options);
    options.includeFilters = include_->array();
    options.excludeFilters = exclude_->array();
    return options;
}

QString ToolsViewOptions::chosenDateFormat() const {
    return dates_->format();
}

void ToolsViewOptions::includeFilters(bool add) {
    include_->openSheet(add);
}

void ToolsViewOptions::excludeFilters(bool add) {
    exclude_->openSheet(add);
}

void ToolsViewOptions::includeFiltersRemove() {
    include_->removeSelected();
}

void ToolsViewOptions::excludeFiltersRemove() {
    exclude_->removeSelected();
}

ToolsViewFilter* ToolsViewOptions::filterSheet() const {
    // The include list's sheet is checked first. With neither sheet open the pointer is null, and
    // so is the cast result.
    QDialog* open = include_->sheet() != nullptr ? include_->sheet() : exclude_->sheet();
    return qobject_cast<ToolsViewFilter*>(open);
}

void ToolsViewOptions::enableSave() {
    saveButton_->setEnabled(true);
}

// The settings are saved before ConsoleState changes, so a failed save leaves both the file and
// the other pages as they were.
void ToolsViewOptions::onSave() {
    const GeneralOptions chosen = options();
    chosen.applyTo(settings_);
    if (const Outcome saved = app().settings().saveSettings(settings_); !saved) {
        // The page keeps the user's values and its Save button: nothing looks saved that was not.
        showFailure(tr("The options could not be saved."), saved.reason());
        return;
    }
    // The date format, levels, popup fields, desktop notifications and tray setting reach the
    // console state only after a successful save.
    ConsoleState& state = app().state();
    state.setDateFormat(chosen.dateFormat);
    state.setLevels(chosen.levels);
    state.setPopupFields(chosen.popupEvents, chosen.popupSound, chosen.popupDisplayArray,
                         chosen.popupPlayArray);
    state.setDesktopNotifications(chosen.popupDesktopNotifications);
    state.setTrayKeepRunning(chosen.trayKeepRunning);
    leavePage();
}

} // namespace kp
