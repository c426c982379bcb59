#pragma once
// A throw-away certificate for HTTPS tests: generated at every start.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace miraxo::devserver {

struct X509Deleter {
  void operator()(X509* p) const { X509_free(p); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

struct TlsIdentity {
  std::unique_ptr<X509, X509Deleter> cert;
  std::unique_ptr<EVP_PKEY, PkeyDeleter> key;
};

/// Self-signed certificate for localhost, 127.0.0.1 and `host`, valid for 30 days.
TlsIdentity makeSelfSignedIdentity(const std::string& host);

}  // namespace miraxo::devserver
