/*
 * Builds the help dialog: a text browser that starts on the HTML page at qrc:/help/index.html and
 * opens external links outside the application, plus a Close button that closes the dialog. It
 * starts at 640 by 560 pixels, and the constructor sets no modality.
 */
#include "pages/HelpView.h"

#include "widgets/ControlName.h"

#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace kp {

HelpView::HelpView(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Kestrelpoint Help"));
    nameControl(this, QStringLiteral("helpView"));
    auto* text = new QTextBrowser(this);
    nameControl(text, QStringLiteral("helpText"), tr("Help"));
    text->setOpenExternalLinks(true);
    text->setSource(QUrl(QStringLiteral("qrc:/help/index.html")));
    auto* closeButton = new QPushButton(tr("Close"), this);
    nameControl(closeButton, QStringLiteral("closeButton"));
    connect(closeButton, &QPushButton::clicked, this, &HelpView::close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addWidget(closeButton, 0, Qt::AlignRight);
    resize(640, 560);
}

} // namespace kp
