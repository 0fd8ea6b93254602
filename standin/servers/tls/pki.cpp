/*
 * Makes throwaway certificates on disk for the TLS servers. Constructing a TestPki creates a fresh
 * temporary folder, creates the test CA with it, and then writes a P-256 self-signed certificate
 * and its key there as PEM. The destructor deletes the folder, so the paths handed out are good
 * only while the object lives.
 */
#include "standin_tls/pki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace standin {
namespace {

void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("bad certificate extension");
  // X509_add_ext stores a copy, so ext is still owned here and has to be freed.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

void write_self_signed(const std::string& cert_path, const std::string& key_path) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  if (!key || !cert) throw std::runtime_error("cannot make a self-signed certificate");
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
  // Starting an hour back tolerates a client clock that runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                             -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  add_extension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  add_extension(cert.get(), NID_ext_key_usage, "serverAuth");
  // Signing comes after the fields and extensions are set because the signature covers them.
  if (!X509_sign(cert.get(), key.get(), EVP_sha256())) throw std::runtime_error("cannot sign");
  FILE* f = std::fopen(cert_path.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write " + cert_path);
  PEM_write_X509(f, cert.get());
  std::fclose(f);
  f = std::fopen(key_path.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write " + key_path);
  PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

std::string make_folder() {
  // mkdtemp replaces the six X's in place, so it needs a writable string, and pattern ends up
  // holding the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "glim-pki-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder for test certificates");
  return pattern;
}

}  // namespace

TestPki::TestPki()
    : folder_(make_folder()),
      ca_(release_feed::TestCa::Create(folder_, {"localhost"})),
      self_signed_cert_(folder_ + "/self_signed.pem"),
      self_signed_key_(folder_ + "/self_signed.key") {
  write_self_signed(self_signed_cert_, self_signed_key_);
}

TestPki::~TestPki() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

}  // namespace standin
