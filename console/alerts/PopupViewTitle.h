#pragma once

#include <QColor>
#include <QWidget>

namespace kp {

// The title strip at the top of an alert popup: "Kestrelpoint Alert" in white on the colour of the
// event's level. Child of its PopupView.
class PopupViewTitle : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 22;

    PopupViewTitle(std::int64_t level, QWidget* parent);

    // Green for level 0, amber for 1, red for 2; levels outside 0..2 take the nearest.
    [[nodiscard]] static QColor colorForLevel(std::int64_t level);
    [[nodiscard]] QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};

} // namespace kp
