/*
 * A frameless, always-on-top popup for one event. It slides up at the bottom-right of the primary
 * screen, waits, slides down and closes itself. The constructor renders the event's texts, builds
 * fixed-size content and computes the final rectangle full_. display animates the geometry from
 * zero height up to full_ and then starts the wait; popupTimeout animates back to zero height and
 * closes. The shared PopupClose is released in closeEvent and in the destructor, and the link
 * opens a detail window parented to detailParent_.
 */
#include "alerts/PopupView.h"

#include "alerts/PopupViewTitle.h"
#include "core/DisplayDates.h"
#include "core/PopupClose.h"
#include "core/SeverityImages.h"
#include "widgets/ControlName.h"
#include "widgets/LinkButton.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace kp {
namespace {

QString text(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

constexpr int kImageSize = 48;

} // namespace

PopupView::PopupView(const PopupEvent& event, std::shared_ptr<PopupClose> close, const PopupTimings& timings,
                     QWidget* detailParent)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      close_(std::move(close)), timings_(timings), popupTime_(event.settings->iPopupEvents),
      detailParent_(detailParent) {
    // No parent: the popup must show even while the main window is minimised; it owns itself.
    setAttribute(Qt::WA_DeleteOnClose);
    // Shown without being activated, so a popup does not take focus from the window in use.
    setAttribute(Qt::WA_ShowWithoutActivating);
    nameControl(this, QStringLiteral("popupWindow"));
    setWindowTitle(QStringLiteral("Kestrelpoint Alert"));

    const EventRow& row = event.row;
    // The texts are rendered once and kept for the header, the details and the detail window.
    texts_ = {DisplayDates(event.settings->dateFormat).render(row.date()), text(row.priority()),
              text(row.host()), text(row.message())};
    // The event's severity picks a level from the settings' table, and that level picks the image
    // and is handed to the title.
    const std::int64_t level = event.settings->levels[static_cast<std::size_t>(row.severity())];
    const char* image = severity_images::nameForLevel(level);
    // A level with no image name leaves imageName_ empty, and with it the image label's accessible
    // name.
    if (image != nullptr) {
        imageName_ = QString::fromLatin1(image);
    }

    // The content keeps its full size while the window grows and shrinks around it.
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("popupContent"));
    frame->setFrameShape(QFrame::Box);
    frame->setLineWidth(1);
    frame->setAutoFillBackground(true);
    content_ = frame;
    title_ = new PopupViewTitle(level, content_);
    nameControl(title_, QStringLiteral("popupTitle"));
    popupImage_ = new QLabel(content_);
    nameControl(popupImage_, QStringLiteral("popupImage"));
    popupImage_->setFixedSize(kImageSize, kImageSize);
    popupImage_->setPixmap(
        severity_images::image(image).pixmap(QSize(kImageSize, kImageSize), devicePixelRatioF()));
    // The image's accessible name is the severity image's name, so assistive tools can report it.
    popupImage_->setAccessibleName(imageName_);
    popupHeader_ = new QLabel(headerText(texts_.priority), content_);
    nameControl(popupHeader_, QStringLiteral("popupHeader"));
    QFont headerFont = popupHeader_->font();
    headerFont.setBold(true);
    // The header is bold at 1.3 times the label's default point size.
    headerFont.setPointSizeF(headerFont.pointSizeF() * 1.3);
    popupHeader_->setFont(headerFont);
    popupDetails_ = new QLabel(QStringLiteral("Date: %1\nPriority: %2\nHost: %3\n\nMessage:\n%4")
                                   .arg(texts_.date, texts_.priority, texts_.host, texts_.message),
                               content_);
    nameControl(popupDetails_, QStringLiteral("popupDetails"));
    popupDetails_->setWordWrap(true);
    // Plain text, so a message containing markup characters shows as written instead of being
    // rendered.
    popupDetails_->setTextFormat(Qt::PlainText);
    popupDetails_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A button drawn as a link, so that the keyboard and assistive tools can press it too.
    popupAbout_ = new LinkButton(QStringLiteral("Learn more about this event..."), content_);
    nameControl(popupAbout_, QStringLiteral("popupAbout"));
    connect(popupAbout_, &LinkButton::clicked, this, &PopupView::popupAbout);

    auto* headerRow = new QHBoxLayout;
    headerRow->setSpacing(12);
    headerRow->addWidget(popupImage_, 0, Qt::AlignTop);
    headerRow->addWidget(popupHeader_, 1);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(12, 10, 12, 12);
    body->setSpacing(8);
    body->addLayout(headerRow);
    body->addWidget(popupDetails_);
    body->addWidget(popupAbout_, 0, Qt::AlignLeft);
    auto* layout = new QVBoxLayout(content_);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(title_);
    layout->addLayout(body);
    // The width is fixed first so that heightForWidth gives the wrapped height; if that is 0 or
    // -1, the size hint's height is used.
    content_->setFixedWidth(kWidth);
    const int height = content_->heightForWidth(kWidth);
    content_->setFixedHeight(height > 0 ? height : content_->sizeHint().height());

    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen, a 1024x768 area is assumed.
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // full_ sits in the bottom-right corner of the available area: with an area (0,0,1920,1040)
    // and content 360x200, it starts at (1920-360, 1040-200) = (1560, 840).
    full_ =
        QRect(area.right() + 1 - kWidth, area.bottom() + 1 - content_->height(), kWidth, content_->height());
    setFixedWidth(kWidth);
    // A minimum height of 0 lets the geometry animations shrink the window to nothing while the
    // width stays fixed.
    setMinimumHeight(0);
}

PopupView::~PopupView() {
    // Destruction also releases the shared PopupClose, whether or not closeEvent ran.
    close_->release();
}

QString PopupView::headerText(const QString& priority) {
    // Keeps the text after the first dot: "local0.warning" gives "warning". With no dot, or a dot
    // at index 0, the whole text is kept.
    const qsizetype dot = priority.indexOf(QLatin1Char('.'));
    return dot > 0 ? priority.mid(dot + 1) : priority;
}

QString PopupView::header() const {
    return popupHeader_->text();
}

QString PopupView::details() const {
    return popupDetails_->text();
}

void PopupView::display() {
    // Starts as a zero-height strip on the bottom edge of full_.
    const QRect start(full_.left(), full_.bottom() + 1, full_.width(), 0);
    setGeometry(start);
    show();
    raise();
    auto* grow = new QPropertyAnimation(this, "geometry", this);
    grow->setDuration(static_cast<int>(timings_.grow.count()));
    grow->setStartValue(start);
    grow->setEndValue(full_);
    connect(grow, &QPropertyAnimation::finished, this, [this] {
        // popupTime_ counts in units of timings_.second: 5 with one-second units waits 5000 ms
        // after the grow ends.
        QTimer::singleShot(static_cast<int>(timings_.second.count() * popupTime_), this,
                           &PopupView::popupTimeout);
    });
    // DeleteWhenStopped frees the animation once it ends, instead of leaving it to the popup as
    // parent.
    grow->start(QAbstractAnimation::DeleteWhenStopped);
}

void PopupView::popupTimeout() {
    auto* shrink = new QPropertyAnimation(this, "geometry", this);
    shrink->setDuration(static_cast<int>(timings_.shrink.count()));
    shrink->setStartValue(geometry());
    // Collapses toward the current bottom edge, the reverse of the grow.
    shrink->setEndValue(QRect(geometry().left(), geometry().bottom() + 1, geometry().width(), 0));
    // The close at the end triggers closeEvent and, through WA_DeleteOnClose, deletes the popup.
    connect(shrink, &QPropertyAnimation::finished, this, &QWidget::close);
    shrink->start(QAbstractAnimation::DeleteWhenStopped);
}

void PopupView::popupAbout() {
    // The detail window belongs to the main window, not to the popup: it stays when the popup goes.
    detail_ = new ScanViewEvent(texts_, detailParent_);
    // Application-modal: the rest of the console is blocked while the detail window is open.
    detail_->setWindowModality(Qt::ApplicationModal);
    detail_->show();
}

void PopupView::closeEvent(QCloseEvent* event) {
    // Released as the popup closes, ahead of its deletion.
    close_->release();
    QWidget::closeEvent(event);
}

} // namespace kp
