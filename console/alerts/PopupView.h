#pragma once

#include "core/PopupSink.h"
#include "pages/ScanViewEvent.h"

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <memory>

class QLabel;
class QPropertyAnimation;

namespace kp {

class LinkButton;
class PopupClose;
class PopupViewTitle;

// How long a popup grows, stays per configured second, and shrinks; tests shorten them.
struct PopupTimings {
    std::chrono::milliseconds grow{1000};
    std::chrono::milliseconds second{1000};
    std::chrono::milliseconds shrink{1000};
};

// One alert popup: a frameless window that stays on top, grows upwards at the lower right of the
// screen's available area, shows the event's level, severity, date, priority, host and message and
// a link to the detail window, stays `popupTime` seconds and shrinks away. It releases the popup
// thread when it begins to close, whichever way it closes. Deletes itself once closed.
class PopupView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 340;

    PopupView(const PopupEvent& event, std::shared_ptr<PopupClose> close, const PopupTimings& timings,
              QWidget* detailParent);
    ~PopupView() override;

    // The severity shown as the header: the priority text after its first full stop, or the whole
    // text when it has none or starts with one ("Unknown" stays "Unknown").
    [[nodiscard]] static QString headerText(const QString& priority);

    // Shows the popup and starts its growth.
    void display();
    // Shrinks the popup and closes it.
    void popupTimeout();
    // Opens the event's detail window without stepping buttons.
    void popupAbout();

    [[nodiscard]] QString header() const;
    [[nodiscard]] QString details() const;
    [[nodiscard]] QString imageName() const { return imageName_; }
    [[nodiscard]] const PopupViewTitle* title() const { return title_; }
    [[nodiscard]] ScanViewEvent* detailWindow() const { return detail_; }
    // Where the popup stands once grown.
    [[nodiscard]] QRect fullGeometry() const { return full_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::shared_ptr<PopupClose> close_;
    PopupTimings timings_;
    std::int64_t popupTime_;
    EventTexts texts_;
    QString imageName_;
    QWidget* detailParent_;
    QWidget* content_;
    PopupViewTitle* title_;
    QLabel* popupImage_;
    QLabel* popupHeader_;
    QLabel* popupDetails_;
    LinkButton* popupAbout_;
    QRect full_;
    QPointer<ScanViewEvent> detail_;
};

} // namespace kp
