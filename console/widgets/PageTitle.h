#pragma once

#include <QLabel>

namespace kp {

// The large heading at the top of a page.
class PageTitle : public QLabel {
    Q_OBJECT
public:
    PageTitle(const QString& text, const QString& name, QWidget* parent);
};

} // namespace kp
