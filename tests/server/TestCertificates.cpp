/*
 * Creates a throw-away certificate authority and server certificates signed by it, using OpenSSL.
 * The constructor makes a unique temporary directory, generates a self-signed authority with a new
 * P-256 key, and writes its certificate and key there as PEM. issue reads those two files back,
 * generates a new key and a leaf certificate signed by the authority, and writes the leaf followed
 * by the authority certificate, plus the key. serial_ grows with each certificate, which keeps
 * serials and file names distinct. The destructor removes the directory and everything in it.
 */
#include "TestCertificates.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace kp::test {

namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct FileDeleter {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;
using File = std::unique_ptr<std::FILE, FileDeleter>;

void check(bool ok, const char* what) {
    // Turns each failed OpenSSL or file step into an exception that names the step, so a test
    // stops at the first failure.
    if (!ok) {
        throw std::runtime_error(std::string("making a test certificate failed at ") + what);
    }
}

Key newKey() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Giving both issuer and subject lets extensions that refer to either certificate resolve; no
    // configuration database is used.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "extension");
    X509_EXTENSION_free(ext);
}

// A certificate for `key` named `commonName`, signed by `issuerKey` (itself when issuer is null).
Cert newCert(EVP_PKEY* key, const std::string& commonName, int serial, X509* issuer, EVP_PKEY* issuerKey) {
    Cert cert(X509_new());
    // The value 2 encodes X.509 version 3, which the extensions below require.
    check(cert != nullptr && X509_set_version(cert.get(), 2) == 1, "version");
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from one hour before now until seven days after, so a verifier whose clock is slightly
    // behind still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    check(X509_set_pubkey(cert.get(), key) == 1, "public key");
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    // With a null issuer the certificate names and signs itself, which makes it the root.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer");
    if (issuer == nullptr) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_subject_alt_name,
                     ("DNS:" + commonName + ",IP:127.0.0.1").c_str());
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    check(X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "signature");
    return cert;
}

File open(const std::string& path) {
    // Mode "w" creates or truncates the file; the returned File closes it when it goes out of
    // scope, which flushes the PEM.
    File file(std::fopen(path.c_str(), "w"));
    check(file != nullptr, "opening a PEM file");
    return file;
}

Key readKey(const std::string& path) {
    File file(std::fopen(path.c_str(), "r"));
    check(file != nullptr, "opening the authority's key");
    Key key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    check(key != nullptr, "reading the authority's key");
    return key;
}

Cert readCert(const std::string& path) {
    File file(std::fopen(path.c_str(), "r"));
    check(file != nullptr, "opening the authority's certificate");
    Cert cert(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
    check(cert != nullptr, "reading the authority's certificate");
    return cert;
}

} // namespace

TestCertificates::TestCertificates() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kp-certs-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so pattern now holds the unique directory
    // that was created.
    check(::mkdtemp(pattern.data()) != nullptr, "temporary directory");
    directory_ = pattern;
    caFile_ = directory_ + "/ca.pem";
    caKeyFile_ = directory_ + "/ca.key";
    Key key = newKey();
    Cert cert = newCert(key.get(), "Kestrelpoint Test Authority", serial_++, nullptr, nullptr);
    // Each temporary File closes at the end of its full expression, so both PEM files are complete
    // on disk before issue reads them.
    check(PEM_write_X509(open(caFile_).get(), cert.get()) == 1, "writing the authority");
    check(PEM_write_PrivateKey(open(caKeyFile_).get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "writing the authority's key");
}

TestCertificates::~TestCertificates() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(directory_, ignored);
}

TestCertificates::Issued TestCertificates::issue(const std::string& name) {
    // The authority is read back from its files on each call rather than kept in memory.
    Key caKey = readKey(caKeyFile_);
    Cert ca = readCert(caFile_);
    Key key = newKey();
    Cert cert = newCert(key.get(), name, serial_++, ca.get(), caKey.get());
    // serial_ is read after its increment: the authority took 1, so the first issue("mx") signs
    // with serial 2 and writes mx-3.pem and mx-3.key; repeating a name still gives new files.
    const std::string stem = directory_ + "/" + name + "-" + std::to_string(serial_);
    Issued issued{stem + ".pem", stem + ".key"};
    {
        // The inner scope closes and flushes the chain file before the key file is opened.
        File out = open(issued.certFile);
        check(PEM_write_X509(out.get(), cert.get()) == 1 && PEM_write_X509(out.get(), ca.get()) == 1,
              "writing the certificate");
    }
    check(PEM_write_PrivateKey(open(issued.keyFile).get(), key.get(), nullptr, nullptr, 0, nullptr,
                               nullptr) == 1,
          "writing the key");
    return issued;
}

} // namespace kp::test
