// A throw-away certificate authority and one server certificate it issued, as
// PEM files in a folder, for TLS servers on loopback in tests.
#pragma once

#include <string>
#include <vector>

namespace release_feed {

struct TestCa {
  std::string ca_file;
  std::string cert_file;
  std::string key_file;

  // Issues a certificate for the given DNS names (and 127.0.0.1) into `folder`.
  static TestCa Create(const std::string& folder, const std::vector<std::string>& dns_names);
};

}  // namespace release_feed
