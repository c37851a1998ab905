// Certificates for the fake services, made with OpenSSL at test time.

#include "support/fake_service/test_ca.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <system_error>

#include "util/uuid.hpp"

namespace yurn::test {
namespace {

namespace fs = std::filesystem;

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

[[noreturn]] void broken(const std::string& what) { throw std::runtime_error("test CA: " + what); }

void check(bool ok, const char* what) {
    if (!ok) broken(what);
}

Key new_key() {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    check(key != nullptr, "key generation failed");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "bad extension");
    const int added = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    check(added == 1, "cannot add extension");
}

// An unsigned certificate for `key` named `common_name`, issued by `issuer` (itself when null).
Cert new_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer) {
    Cert cert(X509_new());
    check(cert != nullptr, "X509_new failed");
    check(X509_set_version(cert.get(), 2) == 1, "version");

    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    serial[0] &= 0x7f;  // positive
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    check(bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr, "serial");
    BN_free(bn);

    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600) != nullptr, "not before");
    check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600) != nullptr, "not after");
    check(X509_set_pubkey(cert.get(), key) == 1, "public key");

    X509_NAME* name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0) == 1,
          "subject");
    X509* signer = issuer ? issuer : cert.get();
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer");

    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (issuer) {
        add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    return cert;
}

void sign(X509* cert, EVP_PKEY* key) { check(X509_sign(cert, key, EVP_sha256()) > 0, "signing failed"); }

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
}

std::string cert_pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    check(bio != nullptr && PEM_write_bio_X509(bio, cert) == 1, "PEM write");
    return bio_text(bio);
}

std::string key_pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    check(bio != nullptr && PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM write");
    return bio_text(bio);
}

}  // namespace

struct TestCa::State {
    Key key;
    Cert cert;
    std::string pem;
    fs::path folder;
    fs::path file;

    ~State() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

const std::vector<std::string>& loopback_names() {
    static const std::vector<std::string> names{"IP:127.0.0.1", "DNS:localhost"};
    return names;
}

TestCa TestCa::generate(const std::string& common_name) {
    auto state = std::make_shared<State>();
    state->key = new_key();
    state->cert = new_certificate(state->key.get(), common_name, nullptr);
    sign(state->cert.get(), state->key.get());
    state->pem = cert_pem(state->cert.get());

    state->folder = fs::temp_directory_path() / ("yurn-test-ca-" + std::to_string(::getpid()) + "-" + random_alphanumeric(8));
    fs::create_directory(state->folder);
    state->file = state->folder / "ca.pem";
    std::ofstream out(state->file, std::ios::binary);
    out << state->pem;
    out.close();
    check(static_cast<bool>(out), "cannot write the CA file");
    return TestCa(std::move(state));
}

ServerCertificate TestCa::issue(const std::vector<std::string>& names) const {
    Key key = new_key();
    Cert cert = new_certificate(key.get(), "fake service", state_->cert.get());
    std::string alt;
    for (const std::string& n : names) alt += (alt.empty() ? "" : ",") + n;
    if (!alt.empty()) add_extension(cert.get(), state_->cert.get(), NID_subject_alt_name, alt.c_str());
    sign(cert.get(), state_->key.get());
    return ServerCertificate{cert_pem(cert.get()), key_pem(key.get())};
}

const std::string& TestCa::certificate_pem() const { return state_->pem; }
const std::filesystem::path& TestCa::pem_file() const { return state_->file; }

const TestCa& test_ca() {
    static const TestCa ca = TestCa::generate();
    return ca;
}

const std::filesystem::path& test_ca_file() { return test_ca().pem_file(); }

const ServerCertificate& loopback_certificate() {
    static const ServerCertificate certificate = test_ca().issue(loopback_names());
    return certificate;
}

}  // namespace yurn::test
