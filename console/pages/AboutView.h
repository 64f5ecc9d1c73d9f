#pragma once

#include <QDialog>

namespace kp {

// The about sheet: product name, version and a link to the project's web site. Window-modal on
// the main window, which owns it.
class AboutView : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kWebSite = "https://www.example.org/kestrelpoint";

    explicit AboutView(QWidget* parent);

    void onClose() { accept(); }
};

} // namespace kp
