#pragma once

#include <QPushButton>

namespace kp {

// A button drawn as a link: underlined text in the link colour and the pointing-hand cursor over
// its whole bounds. Used for the links between pages.
class LinkButton : public QPushButton {
    Q_OBJECT
public:
    LinkButton(const QString& text, QWidget* parent);
};

} // namespace kp
