#pragma once

#include <QGroupBox>

class QComboBox;
class QRadioButton;

namespace kp {

// The "Dates" box of the general options page: the locale's format, or a date and a time pattern
// chosen from lists that show each pattern with today's date. A stored pattern the lists lack is
// added to them, so it shows as it is and is saved back unchanged. Child of the options page.
class DateFormatChooser : public QGroupBox {
    Q_OBJECT
public:
    // The time list's 12-hour entries end in this text, which readers turn into the am/pm marker.
    static constexpr const char* kAmPm = "AM/PM";

    explicit DateFormatChooser(QWidget* parent);

    // Shows a stored "dateFormat"; empty is the locale's format.
    void setFormat(const QString& stored);
    // The composed "dateFormat" of the controls: empty for the locale's format.
    [[nodiscard]] QString format() const;

    // A radio button chosen by the user: the defined format selects the first entries, the
    // locale's clears them.
    void dateFormat();

Q_SIGNALS:
    // The user changed the format.
    void changed();

private:
    void showTime(const QString& stored);

    QRadioButton* localeDateFormat_;
    QRadioButton* definedDateFormat_;
    QComboBox* userDateFormat_;
    QComboBox* userTimeFormat_;
};

} // namespace kp
