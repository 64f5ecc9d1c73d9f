#pragma once

#include <QWidget>

namespace kp {

// The decorative strip under the toolbar: a left-to-right gradient from blue to light blue.
class ViewBar : public QWidget {
    Q_OBJECT
public:
    explicit ViewBar(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kp
