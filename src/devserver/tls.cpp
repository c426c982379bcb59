#include "devserver/tls.h"

#include <openssl/ec.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace miraxo::devserver {

TlsIdentity makeSelfSignedIdentity(const std::string& host) {
  TlsIdentity id;
  id.key.reset(EVP_EC_gen("P-256"));
  // EVP_EC_gen returns null on failure; the result owns the key through the deleter in
  // TlsIdentity.
  if (!id.key) throw std::runtime_error("TLS key generation failed");
  id.cert.reset(X509_new());
  X509* cert = id.cert.get();
  // X.509 version numbers are zero-based, so 2 means v3, which the subject alternative name
  // extension needs.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Starting an hour back lets clients whose clocks run a little slow accept the certificate at
  // once.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
  X509_set_pubkey(cert, id.key.get());
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                             -1, -1, 0);
  // Making the issuer equal to the subject is what makes the certificate self-issued; it is then
  // signed with its own key.
  X509_set_issuer_name(cert, name);

  std::string san = "DNS:localhost,IP:127.0.0.1";
  // The host is skipped when it is empty, already listed, the wildcard bind address, or contains a
  // comma, which would split the list into extra entries.
  if (!host.empty() && host != "127.0.0.1" && host != "localhost" && host != "0.0.0.0" &&
      host.find(',') == std::string::npos) {
    const bool ip = host.find_first_not_of("0123456789.:") == std::string::npos;
    san += std::string(",") + (ip ? "IP:" : "DNS:") + host;
  }
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Both issuer and subject point at the same certificate, as required for a self-signed extension
  // context.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str());
  // When the text cannot be made into an extension, the certificate is signed without alternative
  // names.
  if (ext) {
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores its own copy, so the local extension is freed here.
    X509_EXTENSION_free(ext);
  }
  // Signing comes after every field and extension is set; a change made afterwards would not be
  // covered by the signature.
  if (X509_sign(cert, id.key.get(), EVP_sha256()) == 0)
    throw std::runtime_error("TLS certificate signing failed");
  return id;
}

}  // namespace miraxo::devserver
