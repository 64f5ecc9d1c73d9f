/*
 * Sends each notice to the desktop's notification service as an asynchronous Notify call on the
 * given bus. A missing bus or a failed call emits unavailable once, and later failures stay
 * silent. Each call's watcher deletes itself after its reply is handled.
 */
#include "alerts/DesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QVariant>
#include <QVariantMap>

#include <utility>

namespace kp {
namespace {

// An expire_timeout of -1 lets the notification server choose how long the notice stays.
constexpr int kServerDecidesTimeout = -1;

} // namespace

DbusDesktopNotifier::DbusDesktopNotifier(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

void DbusDesktopNotifier::notify(const DesktopNotice& notice) {
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                       QLatin1String(kInterface), QStringLiteral("Notify"));
    const QVariantMap hints{
        {QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(notice.urgency))}};
    // Notify arguments in order: app name, replaces_id 0 for a new notice, no icon, summary, body,
    // no actions, hints, timeout.
    call << QStringLiteral("Kestrelpoint") << 0U << QString() << notice.summary << notice.body
         << QStringList() << hints << kServerDecidesTimeout;
    // Without a connected bus the built message is dropped unsent.
    if (!bus_.isConnected()) {
        if (!reported_) {
            reported_ = true;
            Q_EMIT unavailable(tr("There is no session bus to reach the desktop's notifications."));
        }
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        // deleteLater, because the watcher is still in use while its own finished signal is
        // delivered.
        done->deleteLater();
        if (done->isError() && !reported_) {
            reported_ = true;
            Q_EMIT unavailable(done->error().message());
        }
    });
}

} // namespace kp
