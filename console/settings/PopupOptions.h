#pragma once

#include "core/GeneralOptions.h"

#include <QGroupBox>

#include <array>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace kp {

// The "Alerts" box of the general options page: whether new events pop up and for how long, and
// which sound plays, each for the severities ticked below it. The severity lists keep the order
// in which the user ticked them. Child of the options page; main thread.
class PopupOptions : public QGroupBox {
    Q_OBJECT
public:
    static constexpr int kPopupSecondsOnTick = 10;

    explicit PopupOptions(QWidget* parent);

    // Shows the popup time, sound and severity lists of `options`.
    void setValues(const GeneralOptions& options);
    // Writes the popup time (0 when off), sound and severity lists shown into `options`.
    void takeValues(GeneralOptions& options) const;

    // Handlers; `bySender` is true when the user worked the box, false when a loaded value is
    // shown (which then neither sets values nor reports a change).
    void popupEvents(bool bySender);
    void popupEventsDisplay(std::size_t row);
    void popupSound(bool bySender);
    void popupEventsPlay(std::size_t row);
    void popupSoundBrowse();

Q_SIGNALS:
    // The user changed a popup or sound choice.
    void changed();

private:
    struct Row {
        QCheckBox* display = nullptr;
        QCheckBox* play = nullptr;
    };
    void buildRows(QLayout* displayGrid, QLayout* playGrid);

    std::array<Row, kSeverityCount> rows_{};
    QString popupSound_;
    QStringList popupDisplayArray_;
    QStringList popupPlayArray_;
    QCheckBox* popupEventsDisplay_;
    QSpinBox* popupEventsTime_;
    QCheckBox* popupEventsPlay_;
    QLineEdit* popupSoundFile_;
    QPushButton* popupSoundBrowse_;
    QCheckBox* popupDesktopNotifications_;
    QCheckBox* trayKeepRunning_;
};

} // namespace kp
