#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;

namespace kp {

// The texts the detail window shows for one event: as the events page shows them.
struct EventTexts {
    QString date;
    QString priority;
    QString host;
    QString message;
};

// The event detail window "Kestrelpoint Event": date, priority, host and the whole message. Opened
// from the events page it follows that page's selection: up and down select the row above or
// below, so closing it leaves the last shown event selected. Opened from an alert popup it shows
// one event without the stepping buttons and outlives the popup. Child of its opener's window;
// deletes itself when closed.
class ScanViewEvent : public QDialog {
    Q_OBJECT
public:
    // Shows the selected row of `table`, window-modal on `parent`.
    ScanViewEvent(QTableView& table, QWidget* parent);
    // Shows `event` alone, without the up and down buttons.
    ScanViewEvent(const EventTexts& event, QWidget* parent);

    void setDetails();
    void onUp() { step(-1); }
    void onDown() { step(+1); }

    [[nodiscard]] bool hideButtons() const { return table_ == nullptr; }
    [[nodiscard]] QPushButton* upButton() const { return eventUp_; }
    [[nodiscard]] QPushButton* downButton() const { return eventDown_; }
    [[nodiscard]] EventTexts shown() const;

private:
    explicit ScanViewEvent(QWidget* parent);
    [[nodiscard]] int selectedRow() const;
    void step(int by);

    QTableView* table_ = nullptr;
    EventTexts event_;
    QLineEdit* eventDate_;
    QLineEdit* eventPriority_;
    QLineEdit* eventHost_;
    QPlainTextEdit* eventMessage_;
    QPushButton* eventUp_;
    QPushButton* eventDown_;
};

} // namespace kp
