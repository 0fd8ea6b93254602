// Certificates for the TLS stand-ins, in a fresh temporary folder removed with
// the object: a test CA with a server certificate it issued, and a self-signed
// certificate, both for 127.0.0.1 and "localhost".
#pragma once

#include <string>

#include <release_feed/test_ca.h>

namespace standin {

class TestPki {
 public:
  TestPki();
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  const std::string& folder() const { return folder_; }
  const release_feed::TestCa& ca() const { return ca_; }
  const std::string& self_signed_cert() const { return self_signed_cert_; }
  const std::string& self_signed_key() const { return self_signed_key_; }

 private:
  std::string folder_;
  release_feed::TestCa ca_;
  std::string self_signed_cert_;
  std::string self_signed_key_;
};

}  // namespace standin
