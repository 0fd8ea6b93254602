// The TLS context of a loopback stand-in server, from the test certificates.
#pragma once

#include <memory>

#include <boost/asio/ssl/context.hpp>

#include <standin_tls/pki.h>

namespace standin {

// The test CA's chain, or the certificate nobody vouches for; legacy-only is
// TLS 1.2 with CBC suites alone, which the built-in client profile refuses.
std::shared_ptr<boost::asio::ssl::context> server_tls_context(const TestPki& pki, bool self_signed,
                                                              bool legacy_only);

}  // namespace standin
