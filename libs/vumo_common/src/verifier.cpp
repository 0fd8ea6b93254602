/*
 * Prepares OpenSSL client contexts for the two TLS profiles and ties single connections to a
 * server name. tls_profile_config makes a context and apply_tls_profile fills it with protocol
 * limits, trust store and verify mode; tls_set_server_name then has to run on each connection
 * before its handshake. The built-in trust store is built on first use, cached and shared by
 * reference count, while the system store is read anew for each context. set_system_roots drops
 * the cache, so contexts configured later see the new roots.
 */
#include "verifier.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <mutex>
#include <vector>

#include <vumo_common/log.h>

namespace vumo_common {

// Has to end with a NUL, because make_built_in_store passes -1 as its length.
extern const char kBuiltinRootsPem[];

namespace {

constexpr std::string_view kTarget = "vumo_common::verifier";

// Forward secrecy and AEAD only on TLS 1.2; TLS 1.3 has nothing else.
constexpr const char* kModernTls12Ciphers =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256";
constexpr const char* kModernTls13Suites =
    "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
// The signature schemes the lenient verifier announces.
constexpr const char* kNoVerifierSigalgs =
    "RSA+SHA1:RSA+SHA256:RSA+SHA384:RSA+SHA512:ECDSA+SHA1:ECDSA+SHA256:ECDSA+SHA384:ECDSA+SHA512:"
    "rsa_pss_rsae_sha256:rsa_pss_rsae_sha384:rsa_pss_rsae_sha512:ed25519:ed448";

// Guards both configured_roots and built_in_store, which must change together: the cached store is
// made from the configured roots.
std::mutex roots_mutex;
SystemRoots configured_roots;
// The built-in store, made once per system-roots source.
X509_STORE* built_in_store = nullptr;

std::string default_roots_file() {
  return X509_get_default_cert_file();
}

std::string default_roots_dir() {
  return X509_get_default_cert_dir();
}

// The defaults apply when both fields are empty. If just one is set, the other source is left out,
// so a test can name a single file without the platform's folder joining in.
void add_system_roots(X509_STORE* store, const SystemRoots& roots, std::vector<std::string>& errors) {
  const std::string file = roots.file.empty() && roots.dir.empty() ? default_roots_file() : roots.file;
  const std::string dir = roots.file.empty() && roots.dir.empty() ? default_roots_dir() : roots.dir;
  if (!file.empty()) {
    BIO* bio = BIO_new_file(file.c_str(), "r");
    if (!bio) {
      errors.push_back("cannot read " + file + ": " + openssl_error_text());
    } else {
      add_pem_certificates(store, bio);
      BIO_free(bio);
    }
  }
  if (!dir.empty() && X509_STORE_load_path(store, dir.c_str()) != 1) {
    // A default folder that does not exist is no error of the configuration.
    const auto message = openssl_error_text();
    // Fetching the text before this test empties the error queue even when nothing is reported, so
    // the failure cannot turn up in a later message.
    if (!roots.dir.empty()) errors.push_back("cannot use " + dir + ": " + message);
  }
}

// Runs with roots_mutex held by built_in_trust_store, so it must not lock it again. Root sources
// that fail to load are logged, and the store is returned with whatever could be added.
X509_STORE* make_built_in_store(const SystemRoots& roots) {
  X509_STORE* store = X509_STORE_new();
  if (!store) return nullptr;
  BIO* bio = BIO_new_mem_buf(kBuiltinRootsPem, -1);
  if (bio) {
    add_pem_certificates(store, bio);
    BIO_free(bio);
  }
  std::vector<std::string> errors;
  add_system_roots(store, roots, errors);
  if (!errors.empty()) {
    std::string list;
    for (const auto& e : errors) list += (list.empty() ? "" : "; ") + e;
    VLOG_WARN(kTarget, "native root CA certificate loading errors: [{}]", list);
  }
  return store;
}

// A new reference to the built-in store.
X509_STORE* built_in_trust_store() {
  std::lock_guard lock(roots_mutex);
  if (!built_in_store) built_in_store = make_built_in_store(configured_roots);
  // The cache keeps one reference and the caller gets another, which SSL_CTX_set_cert_store later
  // takes over. If building failed, the pointer stays null and the next call tries again.
  if (built_in_store) X509_STORE_up_ref(built_in_store);
  return built_in_store;
}

X509_STORE* system_trust_store() {
  SystemRoots roots;
  {
    // The lock covers just the copy, so reading the certificates from disk does not block other
    // users of the roots.
    std::lock_guard lock(roots_mutex);
    roots = configured_roots;
  }
  X509_STORE* store = X509_STORE_new();
  if (!store) return nullptr;
  std::vector<std::string> errors;
  add_system_roots(store, roots, errors);
  for (const auto& e : errors) VLOG_WARN(kTarget, "system trust store: {}", e);
  return store;
}

}  // namespace

int add_pem_certificates(X509_STORE* store, BIO* bio) {
  int added = 0;
  for (;;) {
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    if (!cert) {
      // Read before the queue is cleared, as the reason tells the normal end of the text (no
      // further start line) from a damaged entry.
      const auto error = ERR_peek_last_error();
      ERR_clear_error();
      if (ERR_GET_REASON(error) == PEM_R_NO_START_LINE) break;
      // A damaged entry: skip to the next one.
      if (BIO_eof(bio)) break;
      continue;
    }
    // The store takes a reference of its own, so ours is released below whether or not the
    // certificate was added.
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    ERR_clear_error();  // a duplicate is no error
    X509_free(cert);
  }
  return added;
}

std::string openssl_error_text() {
  std::string text;
  // ERR_get_error removes each entry, oldest first, so a second call right after this one returns
  // "unknown TLS error".
  while (const auto code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text.empty() ? "unknown TLS error" : text;
}

std::string tls_failure_text(std::string error_text, const SSL* ssl) {
  // The result is also X509_V_OK when no certificate was checked, so a failure earlier in the
  // handshake keeps its plain text.
  const long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) error_text += " (" + std::string(X509_verify_cert_error_string(verify)) + ")";
  return error_text;
}

void set_system_roots(SystemRoots roots) {
  std::lock_guard lock(roots_mutex);
  configured_roots = std::move(roots);
  // Gives up the cache's reference only. Contexts that already use the store hold their own and go
  // on with the old roots.
  if (built_in_store) X509_STORE_free(built_in_store);
  built_in_store = nullptr;
}

SystemRoots system_roots() {
  std::lock_guard lock(roots_mutex);
  return configured_roots;
}

tl::expected<void, TlsError> apply_tls_profile(SSL_CTX* context, TlsType kind, bool accept_invalid) {
  if (kind == TlsType::Plain) return tl::unexpected(TlsError{"no TLS profile for a plain connection"});
  SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // The system profile skips this block and keeps the protocol versions and cipher suites of the
  // library's configuration.
  if (kind == TlsType::Corels) {
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(context, kModernTls12Ciphers) != 1 ||
        SSL_CTX_set_ciphersuites(context, kModernTls13Suites) != 1) {
      return tl::unexpected(TlsError{"cannot set the built-in TLS policy: " + openssl_error_text()});
    }
  }
  // Returns before any trust store is built: with SSL_VERIFY_NONE a client carries on whatever the
  // certificate check says, so roots would have no effect.
  if (accept_invalid) {
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    if (kind == TlsType::Corels && SSL_CTX_set1_sigalgs_list(context, kNoVerifierSigalgs) != 1) {
      ERR_clear_error();  // the library refuses SHA-1 schemes at its security level: keep its own list
    }
    return {};
  }
  X509_STORE* store = kind == TlsType::Corels ? built_in_trust_store() : system_trust_store();
  if (!store)
    return tl::unexpected(TlsError{"cannot build the certificate verifier: " + openssl_error_text()});
  SSL_CTX_set_cert_store(context, store);  // takes our reference
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  return {};
}

tl::expected<TlsClientConfig, TlsError> tls_profile_config(TlsType kind, bool accept_invalid) {
  // shared_ptr calls its deleter for a null pointer too, which SSL_CTX_free ignores, so the check
  // can come afterwards.
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  if (!context) return tl::unexpected(TlsError{"cannot start TLS: " + openssl_error_text()});
  if (auto applied = apply_tls_profile(context.get(), kind, accept_invalid); !applied)
    return tl::unexpected(applied.error());
  return TlsClientConfig{std::move(context), kind, accept_invalid};
}

tl::expected<TlsClientConfig, TlsError> tls_client_config(bool accept_invalid) {
  return tls_profile_config(TlsType::Corels, accept_invalid);
}

tl::expected<void, TlsError> tls_set_server_name(SSL* ssl, std::string_view server_name) {
  const std::string name(server_name);
  // The bytes are thrown away; the two calls serve to tell addresses from names. An IPv6 address
  // must come without brackets, or it is taken for a name.
  unsigned char probe[16];
  const bool is_ip =
      inet_pton(AF_INET, name.c_str(), probe) == 1 || inet_pton(AF_INET6, name.c_str(), probe) == 1;
  if (!is_ip && SSL_set_tlsext_host_name(ssl, name.c_str()) != 1)
    return tl::unexpected(TlsError{"invalid server name: " + name});
  // The mode is inherited from the context. Verifying the chain alone would accept a certificate
  // issued for another host, so the expected name or address is set here as well.
  if (SSL_get_verify_mode(ssl) & SSL_VERIFY_PEER) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // A wildcard has to stand for a whole label: "*.example.com" can match, "w*.example.com"
    // cannot.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const int set = is_ip ? X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str())
                          : X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
    if (set != 1) return tl::unexpected(TlsError{"invalid server name: " + name});
  }
  return {};
}

}  // namespace vumo_common
