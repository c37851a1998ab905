#pragma once
// A certificate authority made at test time, so TLS tests run against certificates that the
// client checks for real, trusting only this CA through its explicit option.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace yurn::test {

struct ServerCertificate {
    std::string certificate_pem;
    std::string private_key_pem;
};

// Subject alternative names of the fake services: what a client connecting to 127.0.0.1 or
// localhost checks.
const std::vector<std::string>& loopback_names();

class TestCa {
public:
    // A fresh CA (EC P-256, SHA-256, valid from a day ago for a week) with its certificate written to
    // a PEM file of its own, removed when the last copy of this CA goes away.
    static TestCa generate(const std::string& common_name = "Yurn Test CA");

    // A server certificate signed by this CA, for subject alternative names such as
    // "IP:127.0.0.1" or "DNS:localhost".
    ServerCertificate issue(const std::vector<std::string>& names) const;

    const std::string& certificate_pem() const;
    // The PEM file a client can be told to trust.
    const std::filesystem::path& pem_file() const;

private:
    struct State;
    explicit TestCa(std::shared_ptr<const State> state) : state_(std::move(state)) {}
    std::shared_ptr<const State> state_;
};

// The CA that every fake service of the process uses unless told otherwise, made on first use.
const TestCa& test_ca();
// test_ca().pem_file().
const std::filesystem::path& test_ca_file();
// test_ca()'s certificate for loopback_names(), made once.
const ServerCertificate& loopback_certificate();

}  // namespace yurn::test
