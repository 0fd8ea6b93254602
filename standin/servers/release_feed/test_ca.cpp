/*
 * Makes a P-256 certificate authority and one TLS server certificate issued by it, then writes
 * both certificates and the server's key as PEM files. Create makes the CA first, since its
 * subject and key go into the server certificate, then adds the server's names and signs that
 * certificate a second time. The CA's private key is held only in memory and is freed when Create
 * returns, so nothing more can be issued under that CA afterwards.
 */
#include "release_feed/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace release_feed {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

Key NewKey() {
  Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  if (!key) throw std::runtime_error("cannot make a test key");
  return key;
}

// The context carries both certificates because a value such as "hash" is computed from the
// subject's public key, which must be set by then. X509_add_ext stores a copy, so the parsed
// extension is freed here.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("bad certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// With a null issuer the certificate names itself as issuer, is signed with its own key and gets
// the CA extensions. Otherwise issuer_key must be the key that belongs to issuer.
Cert NewCert(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  Cert cert(X509_new(), &X509_free);
  // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert.get();
  if (!issuer) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (!X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256())) {
    throw std::runtime_error("cannot sign a test certificate");
  }
  return cert;
}

// Writes the certificate if there is one, else the key, unencrypted because no cipher is passed.
// The folder must exist already, as fopen does not create it.
void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write " + path);
  bool ok =
      cert ? PEM_write_X509(f, cert) : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  if (!ok) throw std::runtime_error("cannot write " + path);
}

}  // namespace

TestCa TestCa::Create(const std::string& folder, const std::vector<std::string>& dns_names) {
  Key ca_key = NewKey();
  Cert ca = NewCert(ca_key.get(), "Glimmerstead Test CA", nullptr, nullptr, 1);
  Key server_key = NewKey();
  Cert server = NewCert(server_key.get(), dns_names.empty() ? "localhost" : dns_names.front(), ca.get(),
                        ca_key.get(), 2);
  std::string names = "IP:127.0.0.1";
  for (const auto& n : dns_names) names += ",DNS:" + n;
  AddExtension(server.get(), ca.get(), NID_subject_alt_name, names);
  AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  // The signature covers the extensions, so the one NewCert made stopped matching when the two
  // above were added.
  X509_sign(server.get(), ca_key.get(), EVP_sha256());

  TestCa out{folder + "/ca.pem", folder + "/server.pem", folder + "/server.key"};
  WritePem(out.ca_file, ca.get(), nullptr);
  WritePem(out.cert_file, server.get(), nullptr);
  WritePem(out.key_file, nullptr, server_key.get());
  return out;
}

}  // namespace release_feed
