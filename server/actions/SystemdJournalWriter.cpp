#include "actions/SystemdJournalWriter.h"

#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include <string>

namespace kp {

int SystemdJournalWriter::write(int priority, std::string_view message) {
    // Fields as whole byte ranges: the text goes out exactly, with no format interpretation.
    std::string text = "MESSAGE=";
    text.append(message);
    const std::string level = "PRIORITY=" + std::to_string(priority);
    static constexpr std::string_view kIdentifier = "SYSLOG_IDENTIFIER=KestrelpointSrv";
    iovec fields[] = {
        {text.data(), text.size()},
        {const_cast<char*>(level.data()), level.size()},
        {const_cast<char*>(kIdentifier.data()), kIdentifier.size()},
    };
    return sd_journal_sendv(fields, 3);
}

} // namespace kp
