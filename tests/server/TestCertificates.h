#pragma once

#include <string>

namespace kp::test {

// A throw-away certificate authority and server certificates signed by it, as PEM files in a
// temporary directory that is removed again. For TLS tests on loopback: point SSL_CERT_FILE at
// caFile() and the client trusts exactly these certificates.
class TestCertificates {
public:
    struct Issued {
        std::string certFile; // the server certificate followed by the authority's
        std::string keyFile;
    };

    TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;
    ~TestCertificates();

    // A server certificate for the DNS name `name` and the address 127.0.0.1.
    Issued issue(const std::string& name);

    const std::string& caFile() const { return caFile_; }
    const std::string& directory() const { return directory_; }

private:
    std::string directory_;
    std::string caFile_;
    std::string caKeyFile_;
    int serial_ = 1;
};

} // namespace kp::test
