/*
 * Turns each mail job into one rate-limited "mail" report naming its recipients, joined with ", ",
 * and sends nothing.
 */
#include "UnavailableMailSender.h"

namespace kp {

void UnavailableMailSender::send(MailJob job) {
    std::string to;
    for (const auto& r : job.recipients) {
        to += (to.empty() ? "" : ", ") + r;
    }
    reporter_.report("mail", "Failed to send mail to " + to +
                                 ": mail delivery is not built into this server, dropping the mail");
}

} // namespace kp
