#pragma once

#include "actions/JournalWriter.h"

namespace kp {

// Writes entries to the systemd journal with the identifier "KestrelpointSrv". Thread-safe.
class SystemdJournalWriter final : public JournalWriter {
public:
    int write(int priority, std::string_view message) override;
};

} // namespace kp
