/*
 * Edits one action record. CriteriaFields holds the criteria, and four WorkSlot entries hold the
 * work dictionaries, each tied to a check box and a link that open that kind's own sheet. An
 * accepted sheet replaces the slot's dictionary, and every close of a sheet sets the box again.
 * record() lays the fields and the slots over the record the sheet was opened with. slot() indexes
 * slots_ by the Work value, so the enum and the array must stay in the same order.
 */
#include "settings/ActionView.h"

#include "settings/ActionCommandEmail.h"
#include "settings/ActionCommandEvent.h"
#include "settings/ActionCommandForward.h"
#include "settings/ActionCommandRun.h"
#include "settings/CriteriaFields.h"
#include "widgets/ControlName.h"
#include "widgets/LinkButton.h"
#include "widgets/QuietControls.h"
#include "widgets/SheetButtons.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <functional>

namespace kp {

ActionView::ActionView(QWidget* parent, const std::optional<nlohmann::json>& record)
    : QDialog(parent), original_(record) {
    nameControl(this, QStringLiteral("actionView"));
    setWindowTitle(tr("Action"));
    fields_ = new CriteriaFields(QStringLiteral("action"), this);

    QGroupBox* workBox = buildWork();

    auto* buttons = new SheetButtons(this, tr("Save"));
    connect(buttons->saveButton(), &QPushButton::clicked, this, &ActionView::onSave);
    connect(buttons->cancelButton(), &QPushButton::clicked, this, &ActionView::onCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fields_);
    layout->addWidget(workBox);
    layout->addWidget(buttons);
    setMinimumWidth(460);

    const QuietControls quiet(this);
    // A slot takes the record's value only when its key holds an object. A missing key or any
    // other type leaves the slot empty, which shows that work as off.
    if (original_ && original_->is_object()) {
        fields_->setRecord(*original_);
        for (auto& s : slots_) {
            auto it = original_->find(s.key);
            if (it != original_->end() && it->is_object()) {
                s.dictionary = *it;
            }
        }
    } else {
        fields_->setNew(QStringLiteral("New Action"));
    }
    // The boxes are set only after every slot is filled. For a new record every slot is still
    // empty, so every box ends unticked.
    for (auto& s : slots_) {
        s.box->setChecked(!s.dictionary.empty());
    }
    buttons->cancelButton()->setFocus();
}

QGroupBox* ActionView::buildWork() {
    auto* workBox = new QGroupBox(tr("For every matching event"), this);
    nameControl(workBox, QStringLiteral("actionWork"));
    auto* grid = new QGridLayout(workBox);
    struct WorkControls {
        Work kind;
        const char* boxName;
        QString boxText;
        const char* linkName;
        QString linkText;
    };
    const WorkControls controls[] = {
        {Work::Run, "actionRun", tr("Run a command"), "actionRunText", tr("Command...")},
        {Work::Email, "actionEmail", tr("Send a mail"), "actionEmailText", tr("Recipients...")},
        {Work::Event, "actionEvent", tr("Write a system log entry"), "actionEventText", tr("Entry...")},
        {Work::Forward, "actionForward", tr("Forward to a collector"), "actionForwardText", tr("Target...")},
    };
    int line = 0;
    for (const auto& c : controls) {
        auto* box = new QCheckBox(c.boxText, workBox);
        nameControl(box, QLatin1String(c.boxName));
        auto* link = new LinkButton(c.linkText, workBox);
        nameControl(link, QLatin1String(c.linkName));
        const Work kind = c.kind;
        connect(box, &QCheckBox::toggled, this, [this, kind](bool checked) { commandBox(kind, checked); });
        connect(link, &QPushButton::clicked, this, [this, kind] { openWorkSheet(kind); });
        slot(kind).box = box;
        grid->addWidget(box, line, 0);
        grid->addWidget(link, line, 1, Qt::AlignLeft);
        ++line;
    }
    grid->setColumnStretch(1, 1);
    return workBox;
}

nlohmann::json ActionView::record() const {
    nlohmann::json result = (original_ && original_->is_object()) ? *original_ : nlohmann::json::object();
    fields_->writeInto(result);
    for (const auto& s : slots_) {
        // The first three slots are always written; "forwardEvent" is written only when it is set
        // or already present. For example, a new action with forwarding off gets no "forwardEvent"
        // key, while a record that had one and has forwarding turned off keeps the key as {}.
        if (s.alwaysWritten || !s.dictionary.empty() || result.contains(s.key)) {
            result[s.key] = s.dictionary;
        }
    }
    return result;
}

const nlohmann::json& ActionView::work(Work kind) const {
    return slot(kind).dictionary;
}

QCheckBox* ActionView::box(Work kind) const {
    return slot(kind).box;
}

void ActionView::commandBox(Work kind, bool checked) {
    // Unticking empties the slot at once, with no sheet. The opened record is untouched until
    // record() is taken, so cancelling the action sheet loses nothing.
    if (!checked) {
        slot(kind).dictionary = nlohmann::json::object();
        return;
    }
    openWorkSheet(kind);
}

void ActionView::openWorkSheet(Work kind) {
    const nlohmann::json& current = slot(kind).dictionary;
    QDialog* sheet = nullptr;
    std::function<nlohmann::json()> take;
    switch (kind) {
    case Work::Run: {
        auto* run = new ActionCommandRun(this, current);
        take = [run] { return run->work(); };
        sheet = run;
        break;
    }
    case Work::Email: {
        auto* mail = new ActionCommandEmail(this, current);
        take = [mail] { return mail->work(); };
        sheet = mail;
        break;
    }
    case Work::Event: {
        auto* event = new ActionCommandEvent(this, current);
        take = [event] { return event->work(); };
        sheet = event;
        break;
    }
    case Work::Forward: {
        auto* forward = new ActionCommandForward(this, current);
        take = [forward] { return forward->work(); };
        sheet = forward;
        break;
    }
    }
    workSheet_ = sheet;
    // The sheet's result replaces the slot only on acceptance. An accepted run sheet with no
    // command yields {}, which turns the work off.
    connect(sheet, &QDialog::accepted, this, [this, kind, take] { slot(kind).dictionary = take(); });
    // Saved or cancelled, the box shows whether the work is on.
    connect(sheet, &QDialog::finished, this, [this, kind] {
        // Without the blocker, setting the box would emit toggled into commandBox, and a box
        // turned on here would open the sheet a second time.
        WorkSlot& s = slot(kind);
        const QSignalBlocker quiet(s.box); // showing the outcome is no new choice
        s.box->setChecked(!s.dictionary.empty());
    });
    // Deletion is deferred so the raw pointer captured in take stays valid while these handlers
    // run. workSheet_, a QPointer, becomes null once the sheet is gone.
    connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    // open() shows the sheet window-modal and returns at once, so the results arrive only through
    // the handlers connected above.
    sheet->open();
}

} // namespace kp
