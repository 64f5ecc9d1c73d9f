#pragma once

#include <QWidget>

namespace kp {

class HomeView;

// The status strip of the home page: a left-to-right gradient from the colour of the page's
// current status to white. Child of the HomeView it asks for that status.
class HomeViewBar : public QWidget {
    Q_OBJECT
public:
    explicit HomeViewBar(HomeView& home);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    HomeView& home_;
};

} // namespace kp
