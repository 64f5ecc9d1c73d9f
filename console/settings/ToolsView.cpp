/*
 * Lays out the Tools page as a title, then three links, each with a wrapped note beneath it, and a
 * closing stretch that keeps them at the top. A click on a link runs a member that asks for its
 * settings page, with the tools page as the page to return to.
 */
#include "settings/ToolsView.h"

#include "widgets/ControlName.h"
#include "widgets/LinkButton.h"
#include "widgets/PageTitle.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kp {

ToolsView::ToolsView(AppDelegate& app, QWidget* parent) : ConsolePage(app, parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(6);
    layout->addWidget(new PageTitle(tr("Tools"), QStringLiteral("toolsTitle"), this));
    layout->addSpacing(12);

    // Each call adds the link, a note whose name is the link's name plus "Note", and 12 pixels of
    // space. The member pointer is what the click runs.
    auto addLink = [&](const QString& text, const QString& name, const QString& description,
                       void (ToolsView::*open)()) {
        auto* link = new LinkButton(text, this);
        nameControl(link, name);
        connect(link, &LinkButton::clicked, this, open);
        auto* note = new QLabel(description, this);
        nameControl(note, name + QStringLiteral("Note"));
        note->setWordWrap(true);
        layout->addWidget(link, 0, Qt::AlignLeft);
        layout->addWidget(note);
        layout->addSpacing(12);
    };
    addLink(
        tr("General options"), QStringLiteral("toolsOptions"),
        tr("How hosts and dates are shown, how harmful each severity counts, when stored events are removed, "
           "alert popups and sounds, and the include and exclude filters."),
        &ToolsView::options);
    addLink(tr("Actions"), QStringLiteral("toolsActions"),
            tr("Commands, mails and system log entries for matching events, and the mail server."),
            &ToolsView::actions);
    addLink(tr("Export"), QStringLiteral("toolsExport"),
            tr("Periodic export of the store to a text file and to a database file."),
            &ToolsView::exportOptions);
    layout->addStretch();
}

} // namespace kp
