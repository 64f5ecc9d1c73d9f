#pragma once

#include <QString>

#include <cstring>
#include <utility>

namespace kp {

// The result of something the user asked for that can fail (a save, an export, a deletion): a
// success, or why it failed in words a message box can show. Nodiscard, so a failure cannot be
// dropped on the way to the user. Any thread.
class [[nodiscard]] Outcome {
public:
    Outcome() = default; // a success

    [[nodiscard]] static Outcome failure(QString reason) {
        Outcome outcome;
        outcome.failed_ = true;
        outcome.reason_ = std::move(reason);
        return outcome;
    }
    // "`what`: <the error's text>", e.g. "/var/lib/kestrelpoint/settings.json: Permission denied".
    [[nodiscard]] static Outcome failure(const QString& what, int error) {
        return failure(QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error))));
    }

    [[nodiscard]] bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    // Empty for a success.
    [[nodiscard]] const QString& reason() const { return reason_; }

private:
    bool failed_ = false;
    QString reason_;
};

} // namespace kp
