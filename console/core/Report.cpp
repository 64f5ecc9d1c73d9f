/*
 * Gives each report kind its four column titles, its three detail fields and its chooser name. The
 * grouping field always heads column 0. The detail fields are the titles after the first, in the
 * same order, so detail column n shows the field titled n. ByDate and any value outside the enum
 * share the default branches.
 */
#include "core/Report.h"

#include <QCoreApplication>

namespace kp {

QStringList Report::titles(Kind kind) {
    switch (kind) {
    case ByHost:
        return {QStringLiteral("Host"), QStringLiteral("Date"), QStringLiteral("Priority"),
                QStringLiteral("Message")};
    case ByMessage:
        return {QStringLiteral("Message"), QStringLiteral("Date"), QStringLiteral("Priority"),
                QStringLiteral("Host")};
    case ByPriority:
        return {QStringLiteral("Priority"), QStringLiteral("Date"), QStringLiteral("Host"),
                QStringLiteral("Message")};
    default:
        return {QStringLiteral("Date"), QStringLiteral("Priority"), QStringLiteral("Host"),
                QStringLiteral("Message")};
    }
}

// Example: ByHost titles Host, Date, Priority, Message; its details are Date, Priority, Message,
// the titles of columns 1 to 3.
std::array<Report::Field, 3> Report::detailFields(Kind kind) {
    switch (kind) {
    case ByHost:
        return {Field::Date, Field::Priority, Field::Message};
    case ByMessage:
        return {Field::Date, Field::Priority, Field::Host};
    case ByPriority:
        return {Field::Date, Field::Host, Field::Message};
    default:
        return {Field::Priority, Field::Host, Field::Message};
    }
}

QString Report::name(Kind kind) {
    switch (kind) {
    case ByHost:
        // Translated under the context "Report", so translations must be filed under that context.
        return QCoreApplication::translate("Report", "Events by host");
    case ByMessage:
        return QCoreApplication::translate("Report", "Events by message");
    case ByPriority:
        return QCoreApplication::translate("Report", "Events by priority");
    default:
        return QCoreApplication::translate("Report", "Events by date");
    }
}

} // namespace kp
