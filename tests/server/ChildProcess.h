#pragma once

#include "UniqueFd.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kp::test {

// A program started by a test, with pipes to its standard input, output and error. Ended with
// SIGTERM and reaped when the object goes, so no test leaves a process behind.
class ChildProcess {
public:
    enum class Stream { Out, Err };

    // `environment` entries ("NAME=value") are added to the test's own environment.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // The next whole line of the stream that contains `text`, waiting at most `wait`; the lines
    // before it are passed over.
    std::optional<std::string> waitForLine(Stream stream, const std::string& text,
                                           std::chrono::milliseconds wait);
    // All lines read from the stream so far.
    const std::string& seen(Stream stream) const { return stream == Stream::Out ? out_.seen : err_.seen; }
    void closeInput() { in_.reset(); }

private:
    struct Reader {
        UniqueFd fd;
        std::string seen;
        std::size_t consumed = 0; // how much of `seen` waitForLine has passed over
    };

    pid_t pid_ = -1;
    UniqueFd in_;
    Reader out_;
    Reader err_;
};

} // namespace kp::test
