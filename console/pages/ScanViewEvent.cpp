/*
 * Builds and fills the read-only detail dialog for one event. A private constructor lays out the
 * date, priority and host fields, the wrapping message box, the Up and Down buttons and an OK box;
 * the two public constructors delegate to it and then either attach a table or store fixed texts.
 * setDetails copies the selected table row's first four columns into event_ and from there into
 * the fields, so without a selection the texts shown last stay. step moves the table's current row
 * and selection and then calls setDetails; without a table the buttons are hidden and stepping
 * does nothing.
 */
#include "pages/ScanViewEvent.h"

#include "widgets/ControlName.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace kp {
namespace {

// A read-only line edit, named for lookup and for screen readers; the date, priority and host
// fields all come from here.
QLineEdit* field(const QString& name, const QString& spokenName, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    nameControl(edit, name, spokenName);
    edit->setReadOnly(true);
    return edit;
}

} // namespace

ScanViewEvent::ScanViewEvent(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Kestrelpoint Event"));
    nameControl(this, QStringLiteral("eventView"));
    // With WA_DeleteOnClose, closing the dialog destroys it, which is why the events page holds it
    // through a QPointer that then reads null.
    setAttribute(Qt::WA_DeleteOnClose);

    eventDate_ = field(QStringLiteral("eventDate"), tr("Date"), this);
    eventPriority_ = field(QStringLiteral("eventPriority"), tr("Priority"), this);
    eventHost_ = field(QStringLiteral("eventHost"), tr("Host"), this);
    eventMessage_ = new QPlainTextEdit(this);
    nameControl(eventMessage_, QStringLiteral("eventMessage"), tr("Message"));
    eventMessage_->setReadOnly(true);
    eventMessage_->setLineWrapMode(QPlainTextEdit::WidgetWidth);

    eventUp_ = new QPushButton(tr("Up"), this);
    nameControl(eventUp_, QStringLiteral("eventUp"));
    // Auto-default is off on both step buttons, so Return goes to the OK button, which is made the
    // default below, and not to a focused Up or Down.
    eventUp_->setAutoDefault(false);
    eventDown_ = new QPushButton(tr("Down"), this);
    nameControl(eventDown_, QStringLiteral("eventDown"));
    eventDown_->setAutoDefault(false);
    connect(eventUp_, &QPushButton::clicked, this, &ScanViewEvent::onUp);
    connect(eventDown_, &QPushButton::clicked, this, &ScanViewEvent::onDown);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    nameControl(buttons, QStringLiteral("eventButtons"));
    nameControl(buttons->button(QDialogButtonBox::Ok), QStringLiteral("okButton"));
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    buttons->button(QDialogButtonBox::Ok)->setFocus();
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* form = new QFormLayout;
    form->addRow(namedLabel(tr("Date:"), QStringLiteral("eventDateLabel"), this), eventDate_);
    form->addRow(namedLabel(tr("Priority:"), QStringLiteral("eventPriorityLabel"), this), eventPriority_);
    form->addRow(namedLabel(tr("Host:"), QStringLiteral("eventHostLabel"), this), eventHost_);
    form->addRow(namedLabel(tr("Message:"), QStringLiteral("eventMessageLabel"), this), eventMessage_);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(eventUp_);
    bottom->addWidget(eventDown_);
    bottom->addStretch();
    bottom->addWidget(buttons);
    auto* layout = new QVBoxLayout(this);
    // The stretch factor of 1 gives the form, and with it the message box, all extra height when
    // the dialog is resized.
    layout->addLayout(form, 1);
    layout->addLayout(bottom);
    resize(520, 360);
}

ScanViewEvent::ScanViewEvent(QTableView& table, QWidget* parent) : ScanViewEvent(parent) {
    table_ = &table;
    // Window-modal blocks input only to the opener's window, not to the rest of the application.
    setWindowModality(Qt::WindowModal);
    // Rows come and go while the window is open; the buttons follow the selected row's place.
    const QAbstractItemModel* model = table.model();
    // An insert or removal above the selected row shifts its index, so the texts and the enabled
    // state of Up and Down are read again.
    connect(model, &QAbstractItemModel::rowsInserted, this, &ScanViewEvent::setDetails);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &ScanViewEvent::setDetails);
    setDetails();
}

ScanViewEvent::ScanViewEvent(const EventTexts& event, QWidget* parent) : ScanViewEvent(parent) {
    event_ = event;
    setDetails();
}

// The current row is preferred while it is also selected, so with several rows selected the one
// last clicked or stepped to wins. Otherwise it is the first row selectedRows lists, and -1 when
// no whole row is selected.
int ScanViewEvent::selectedRow() const {
    const QModelIndex current = table_->selectionModel()->currentIndex();
    if (current.isValid() && table_->selectionModel()->isRowSelected(current.row(), QModelIndex())) {
        return current.row();
    }
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.constFirst().row();
}

void ScanViewEvent::setDetails() {
    if (table_ != nullptr) {
        const int row = selectedRow();
        // With no selected row event_ is left as it was, so the window keeps showing the event it
        // showed last.
        if (row >= 0) {
            const QAbstractItemModel* model = table_->model();
            auto cell = [&](int column) {
                return model->index(row, column).data(Qt::DisplayRole).toString();
            };
            // Columns 0 to 3 are read as date, priority, host and message, the order of
            // EventTexts' members.
            event_ = {cell(0), cell(1), cell(2), cell(3)};
        }
    }
    eventDate_->setText(event_.date);
    eventPriority_->setText(event_.priority);
    eventHost_->setText(event_.host);
    eventMessage_->setPlainText(event_.message);
    if (hideButtons()) {
        eventUp_->hide();
        eventDown_->hide();
        return;
    }
    // Example: with 5 rows and row 4 selected, Up is enabled and Down is not, because 4 < 4 fails;
    // with no selection (-1) both are disabled.
    const int row = selectedRow();
    eventUp_->setEnabled(row > 0);
    eventDown_->setEnabled(row >= 0 && row < table_->model()->rowCount() - 1);
}

void ScanViewEvent::step(int by) {
    if (table_ == nullptr) {
        return;
    }
    // Example: Down on row 2 of 3 rows aims at row 3, which is out of range, so nothing moves;
    // with no selection nothing moves either.
    const int row = selectedRow() + by;
    if (selectedRow() < 0 || row < 0 || row >= table_->model()->rowCount()) {
        return;
    }
    const QModelIndex target = table_->model()->index(row, 0);
    // ClearAndSelect with Rows replaces any multi-row selection with the whole target row and
    // makes it current, so selectedRow returns it afterwards.
    table_->selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect |
                                                          QItemSelectionModel::Rows);
    table_->scrollTo(target);
    // Changing the selection does not call setDetails by itself, so the fields are refreshed here.
    setDetails();
}

// Reads back what the widgets show, not event_, so it reports what the user actually sees.
EventTexts ScanViewEvent::shown() const {
    return {eventDate_->text(), eventPriority_->text(), eventHost_->text(), eventMessage_->toPlainText()};
}

} // namespace kp
