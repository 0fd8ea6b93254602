// The two TLS profiles behind one interface, as OpenSSL client configurations:
// the built-in one (TLS 1.2+, AEAD suites only, compiled-in roots plus the
// system's) and the system one (the platform's default policy and trust store).
// Either can accept any certificate instead (the "NoVerifier" of the lenient
// retries). The system roots come through a seam that tests point at a test CA.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/types.h>
#include <tl/expected.hpp>

#include <vumo_common/tls.h>

namespace vumo_common {

struct TlsError {
  std::string message;
};

// Where the roots that "the operating system trusts" are read from. Empty
// fields mean OpenSSL's default file and folder.
struct SystemRoots {
  std::string file;
  std::string dir;
};
void set_system_roots(SystemRoots roots);
SystemRoots system_roots();

// One shared, finished client configuration.
struct TlsClientConfig {
  std::shared_ptr<SSL_CTX> context;
  TlsType kind = TlsType::Corels;
  bool accept_invalid = false;

  SSL_CTX* native_handle() const { return context.get(); }
};

// Configures a fresh client context for a profile; the HTTP client applies it
// to the contexts libcurl makes.
tl::expected<void, TlsError> apply_tls_profile(SSL_CTX* context, TlsType kind, bool accept_invalid);
// The built-in stack's configuration.
tl::expected<TlsClientConfig, TlsError> tls_client_config(bool accept_invalid);
// Either stack's configuration (Plain is refused).
tl::expected<TlsClientConfig, TlsError> tls_profile_config(TlsType kind, bool accept_invalid);
// Per connection: server name indication for names (not IP addresses) and,
// when the configuration verifies, the check of the certificate against it.
tl::expected<void, TlsError> tls_set_server_name(SSL* ssl, std::string_view server_name);

// A failed handshake's error text, with the reason the certificate was refused
// when that was the cause.
std::string tls_failure_text(std::string error_text, const SSL* ssl);

// Adds every certificate of a PEM text to the store; damaged entries are
// skipped. Returns how many were added.
int add_pem_certificates(X509_STORE* store, BIO* bio);

// The last OpenSSL errors of this thread as one text (and the queue emptied).
std::string openssl_error_text();

}  // namespace vumo_common
