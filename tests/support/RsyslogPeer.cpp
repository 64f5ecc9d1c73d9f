#include "RsyslogPeer.h"

#include "UniqueFd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kp::test {

namespace {

constexpr const char* kRsyslogd = "/usr/sbin/rsyslogd";
constexpr auto kStartTimeout = std::chrono::seconds(10);

// True when something listens on 127.0.0.1:port, read from the kernel's table of sockets. (A probe
// connection would be a session that rsyslogd's imrelp mishandles when it ends at once: the next
// one was sometimes reset.)
bool listening(std::uint16_t port) {
    char wanted[40];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X 00000000:0000 0A", port);
    return readFile("/proc/net/tcp").find(wanted) != std::string::npos;
}

std::vector<std::string> completeLines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    for (std::size_t end = content.find('\n'); end != std::string::npos; end = content.find('\n', begin)) {
        lines.push_back(content.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

// rsyslog's configuration strings are double-quoted; the paths here come from mkdtemp and never hold
// a quote, but a stray one would silently change the configuration.
std::string quoted(const std::string& value) {
    if (value.find_first_of("\"\\") != std::string::npos) {
        throw std::invalid_argument("rsyslog peer: unexpected quote in " + value);
    }
    return '"' + value + '"';
}

} // namespace

RsyslogPeer::RsyslogPeer(Options options)
    : options_(std::move(options)), outputFile_(directory_.file("received.log")),
      parsedFile_(directory_.file("parsed.log")) {
    const bool tls = options_.tlsPort != 0 || options_.relpTlsPort != 0;
    if (tls && (options_.certificate.empty() || options_.key.empty())) {
        throw std::invalid_argument("rsyslog peer: a TLS input needs a certificate and a key");
    }
    std::filesystem::create_directory(directory_.file("work"));
    writeConfiguration();
}

RsyslogPeer::~RsyslogPeer() = default;

void RsyslogPeer::writeConfiguration() const {
    const Options& o = options_;
    const std::string ca = o.ca.empty() ? o.certificate : o.ca;
    std::ostringstream conf;
    conf << "global(workDirectory=" << quoted(directory_.file("work")) << " maxMessageSize=\"64k\""
         << " net.enableDNS=\"off\"";
    if (!o.certificate.empty()) {
        conf << " defaultNetstreamDriverCAFile=" << quoted(ca)
             << " defaultNetstreamDriverCertFile=" << quoted(o.certificate)
             << " defaultNetstreamDriverKeyFile=" << quoted(o.key);
    }
    conf << ")\n"
         // Direct: the output runs in the input's thread, before imrelp acknowledges.
         << "main_queue(queue.type=\"" << (o.directQueue ? "Direct" : "FixedArray") << "\")\n"
         << "template(name=\"raw\" type=\"string\" string=\"%rawmsg%\\n\")\n"
         << "template(name=\"parsed\" type=\"string\" "
            "string=\"%hostname% %app-name% %structured-data% %msg%\\n\")\n"
         << "ruleset(name=\"peer\") {\n"
         << "  action(type=\"omfile\" file=" << quoted(outputFile_) << " template=\"raw\")\n"
         << "  action(type=\"omfile\" file=" << quoted(parsedFile_) << " template=\"parsed\")\n"
         << "}\n";
    if (o.udpPort != 0) {
        conf << "module(load=\"imudp\")\n"
             << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << o.udpPort << "\" ruleset=\"peer\")\n";
    }
    if (o.tcpPort != 0 || o.tlsPort != 0) {
        conf << "module(load=\"imtcp\" maxSessions=\"1000\")\n";
    }
    if (o.tcpPort != 0) {
        conf << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << o.tcpPort << "\" ruleset=\"peer\")\n";
    }
    if (o.tlsPort != 0) {
        conf << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << o.tlsPort
             << "\" ruleset=\"peer\" streamDriver.name=\"gtls\" streamDriver.mode=\"1\" "
                "streamDriver.authMode=\""
             << (o.requireClientCertificate ? "x509/certvalid" : "anon") << "\")\n";
    }
    if (o.relpPort != 0 || o.relpTlsPort != 0) {
        conf << "module(load=\"imrelp\")\n";
    }
    if (o.relpPort != 0) {
        conf << "input(type=\"imrelp\" address=\"127.0.0.1\" port=\"" << o.relpPort
             << "\" ruleset=\"peer\")\n";
    }
    if (o.relpTlsPort != 0) {
        conf << "input(type=\"imrelp\" address=\"127.0.0.1\" port=\"" << o.relpTlsPort
             << "\" ruleset=\"peer\" tls=\"on\" tls.caCert=" << quoted(ca)
             << " tls.myCert=" << quoted(o.certificate) << " tls.myPrivKey=" << quoted(o.key)
             << " tls.authMode=\"certvalid\")\n";
    }
    writeFile(directory_.file("rsyslog.conf"), conf.str());
}

void RsyslogPeer::start() {
    if (process_ && process_->running()) {
        return;
    }
    process_.reset();
    const UniqueFd log(
        ::open(directory_.file("rsyslogd.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    // -n: in the foreground, our child; -i and -f: nothing of the system's instance is shared.
    // NOTIFY_SOCKET is cleared so that a test run under systemd does not report readiness for us.
    process_ = std::make_unique<Process>(
        std::vector<std::string>{kRsyslogd, "-n", "-i", directory_.file("rsyslogd.pid"), "-f",
                                 directory_.file("rsyslog.conf")},
        std::map<std::string, std::string>{{"NOTIFY_SOCKET", ""}}, log.get(), log.get());
    std::vector<std::uint16_t> ports;
    for (std::uint16_t port : {options_.tcpPort, options_.tlsPort, options_.relpPort, options_.relpTlsPort}) {
        if (port != 0) {
            ports.push_back(port);
        }
    }
    // rsyslogd reports readiness only to systemd; its listening ports are the sign that the inputs
    // run. (UDP inputs open in the same step as the TCP ones.)
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!std::all_of(ports.begin(), ports.end(), listening)) {
        if (!process_->running() || std::chrono::steady_clock::now() > deadline) {
            process_->stop();
            throw std::runtime_error("rsyslogd did not start:\n" + this->log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ports.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}

void RsyslogPeer::stop() {
    if (process_) {
        process_->stop();
    }
}

void RsyslogPeer::kill() {
    if (process_) {
        process_->signal(SIGKILL);
        process_->stop();
    }
}

void RsyslogPeer::signal(int signal) {
    if (process_) {
        process_->signal(signal);
    }
}

void RsyslogPeer::pause() {
    if (!process_) {
        return;
    }
    process_->signal(SIGSTOP);
    // The signal is sent at once but taken by each thread on its way back to user space.
    const std::string tasks = "/proc/" + std::to_string(process_->pid()) + "/task";
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    for (;;) {
        bool stopped = true;
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
            // "pid (comm) S ...": the state follows the last ')'.
            const std::string stat = readFile(task.path().string() + "/stat");
            const auto close = stat.rfind(')');
            stopped = stopped && close != std::string::npos && close + 2 < stat.size() &&
                      (stat[close + 2] == 'T' || stat[close + 2] == 't');
        }
        if (stopped || error || std::chrono::steady_clock::now() > deadline) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void RsyslogPeer::resume() {
    signal(SIGCONT);
}

bool RsyslogPeer::running() {
    return process_ && process_->running();
}

std::vector<std::string> RsyslogPeer::lines() const {
    return completeLines(readFile(outputFile_));
}

std::vector<std::string> RsyslogPeer::parsedLines() const {
    return completeLines(readFile(parsedFile_));
}

std::string RsyslogPeer::log() const {
    return readFile(directory_.file("rsyslogd.log"));
}

std::size_t RsyslogPeer::waitForLines(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!watch || ::inotify_add_watch(watch.get(), directory_.path().c_str(), IN_MODIFY | IN_CREATE) < 0) {
        throw std::runtime_error("rsyslog peer: cannot watch the output file");
    }
    UniqueFd file;
    std::size_t lines = 0;
    char buffer[65536];
    for (;;) {
        if (!file) {
            file.reset(::open(outputFile_.c_str(), O_RDONLY | O_CLOEXEC));
        }
        if (file) {
            for (ssize_t n; (n = ::read(file.get(), buffer, sizeof buffer)) > 0;) {
                lines += static_cast<std::size_t>(std::count(buffer, buffer + n, '\n'));
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (lines >= count || now >= deadline) {
            return lines;
        }
        // Woken by any write in the directory; the cap only guards against a missed event.
        pollfd p{watch.get(), POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        if (::poll(&p, 1, static_cast<int>(std::min<long long>(left + 1, 200))) > 0) {
            while (::read(watch.get(), buffer, sizeof buffer) > 0) {
            }
        }
    }
}

} // namespace kp::test
