/*
 * Starts a private dbus-daemon. It writes a permissive configuration into a temporary directory,
 * launches the daemon with its stdout on a pipe, and reads the first line the daemon prints to
 * learn its address.
 */
#include "PrivateBus.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace kp::test {

PrivateBus::PrivateBus() : PrivateBus(std::string()) {}

PrivateBus::PrivateBus(const std::string& socketPath) {
    // An empty path selects a socket inside the object's own temporary directory.
    const std::string socket = socketPath.empty() ? dir_.file("bus") : socketPath;
    const std::string config = dir_.file("bus.conf");
    {
        // Scoped so the file is flushed and closed before the daemon reads it.
        std::ofstream out(config);
        out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:path="
            << socket
            << "</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow user=\"*\"/>\n"
               "    <allow own=\"*\"/>\n"
               "    <allow send_type=\"signal\"/>\n"
               "    <allow send_type=\"method_call\"/>\n"
               "    <allow send_type=\"method_return\"/>\n"
               "    <allow send_type=\"error\"/>\n"
               "    <allow receive_type=\"signal\"/>\n"
               "    <allow receive_type=\"method_call\"/>\n"
               "    <allow receive_type=\"method_return\"/>\n"
               "    <allow receive_type=\"error\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "  </policy>\n"
               "  <limit name=\"max_incoming_bytes\">1000000000</limit>\n"
               "  <limit name=\"max_outgoing_bytes\">1000000000</limit>\n"
               "  <limit name=\"max_message_size\">134217728</limit>\n"
               "  <limit name=\"reply_timeout\">60000</limit>\n"
               "</busconfig>\n";
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // The write end becomes the child's stdout, where --print-address=1 sends the address. The
    // parent closes its own copy, so a daemon that exits gives end of file instead of a hang.
    daemon_ = std::make_unique<Process>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                                 "--nosyslog", "--print-address=1"},
        std::map<std::string, std::string>{}, fds[1]);
    ::close(fds[1]);
    // The daemon prints its address once it listens.
    std::string line;
    char c = 0;
    pollfd p{fds[0], POLLIN, 0};
    // Reads one byte at a time up to the first newline. It stops on end of file, a read error, or
    // 10 s without data.
    while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') {
        line.push_back(c);
    }
    ::close(fds[0]);
    if (line.empty()) {
        // The daemon_ member is already built, so unwinding from this throw stops and reaps the
        // daemon.
        throw std::runtime_error("dbus-daemon did not start");
    }
    address_ = line;
}

PrivateBus::~PrivateBus() = default;

} // namespace kp::test
