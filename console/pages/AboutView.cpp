/*
 * Builds the about dialog. An image, an enlarged bold name, the version, a line of description and
 * a clickable address are stacked beside the image, with a default Close button below that accepts
 * the dialog. Every control gets a name through nameControl, and the layouts, widgets and
 * connection are all parented to the dialog.
 */
#include "pages/AboutView.h"

#include "core/SeverityImages.h"
#include "core/Version.h"
#include "widgets/ControlName.h"
#include "widgets/ImageView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kp {

AboutView::AboutView(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("About Kestrelpoint"));
    nameControl(this, QStringLiteral("aboutView"));
    // Window modality blocks input only to the parent window, not to the whole application.
    setWindowModality(Qt::WindowModal);

    auto* image = new ImageView(this);
    nameControl(image, QStringLiteral("aboutImage"));
    image->setFixedSize(64, 64);
    image->setImage(severity_images::image("Normal"), QStringLiteral("Kestrelpoint"));
    auto* name = new QLabel(QStringLiteral("Kestrelpoint"), this);
    nameControl(name, QStringLiteral("aboutName"));
    QFont heading = name->font();
    // The heading is 1.6 times the label's default size: 10 pt becomes 16 pt.
    heading.setPointSizeF(heading.pointSizeF() * 1.6);
    heading.setBold(true);
    name->setFont(heading);
    auto* version = new QLabel(tr("Version %1").arg(QLatin1String(consoleVersion())), this);
    nameControl(version, QStringLiteral("aboutVersion"));
    auto* text = new QLabel(tr("Syslog collection and alerting for this host."), this);
    nameControl(text, QStringLiteral("aboutText"));
    // %1 is used twice, so the address is both the link target and its visible text.
    auto* link = new QLabel(QStringLiteral("<a href=\"%1\">%1</a>").arg(QLatin1String(kWebSite)), this);
    nameControl(link, QStringLiteral("aboutLink"));
    // With this set, a click opens the address in the desktop's browser, rather than only emitting
    // linkActivated.
    link->setOpenExternalLinks(true);
    link->setCursor(Qt::PointingHandCursor);
    auto* closeButton = new QPushButton(tr("Close"), this);
    nameControl(closeButton, QStringLiteral("closeButton"));
    // As the default button, Close is pressed by Enter.
    closeButton->setDefault(true);
    connect(closeButton, &QPushButton::clicked, this, &AboutView::onClose);

    auto* column = new QVBoxLayout;
    column->addWidget(name);
    column->addWidget(version);
    column->addSpacing(8);
    column->addWidget(text);
    column->addWidget(link);
    auto* top = new QHBoxLayout;
    top->setSpacing(16);
    top->addWidget(image, 0, Qt::AlignTop);
    top->addLayout(column, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addSpacing(8);
    layout->addWidget(closeButton, 0, Qt::AlignRight);
}

} // namespace kp
