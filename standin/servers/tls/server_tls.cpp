#include "standin_tls/server_tls.h"

#include <stdexcept>

namespace standin {

std::shared_ptr<boost::asio::ssl::context> server_tls_context(const TestPki& pki, bool self_signed,
                                                              bool legacy_only) {
  namespace ssl = boost::asio::ssl;
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  ctx->use_certificate_chain_file(self_signed ? pki.self_signed_cert() : pki.ca().cert_file);
  ctx->use_private_key_file(self_signed ? pki.self_signed_key() : pki.ca().key_file, ssl::context::pem);
  if (legacy_only) {
    // The cap is needed because the cipher list below does not govern TLS 1.3, which a client
    // could otherwise negotiate with its own suites.
    SSL_CTX_set_max_proto_version(ctx->native_handle(), TLS1_2_VERSION);
    if (SSL_CTX_set_cipher_list(ctx->native_handle(), "ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES128-SHA") !=
        1)
      throw std::runtime_error("legacy suites unavailable");
  }
  return ctx;
}

}  // namespace standin
