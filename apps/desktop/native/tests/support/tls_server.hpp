// HTTPS on the loopback server: a certificate authority made at test time (no private key is ever
// checked in) that issues a certificate for 127.0.0.1 and localhost, and the server of http_server.hpp
// speaking TLS with it. Clients trust the authority through its PEM file (`ca_file`), e.g. curl's
// CAINFO. Two authorities are unrelated: a client that trusts one refuses the other's servers.
#pragma once

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "http_server.hpp"

namespace vondo::testing {

namespace tls_detail {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

inline void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate authority: ") + what);
}

inline PkeyPtr new_p256_key() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  require(key != nullptr, "EC key generation failed");
  return key;
}

inline void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  require(extension != nullptr, "bad extension");
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

/** A certificate for `key` named `common_name`, signed by `issuer_key` (self-signed when issuer is null). */
inline X509Ptr make_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
                                bool authority) {
  X509Ptr cert(X509_new());
  X509_set_version(cert.get(), 2);
  static std::atomic<long> serial{1};
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++ + static_cast<long>(::getpid()) * 1000);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (authority) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  require(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signing failed");
  return cert;
}

class TlsConnection : public Connection {
 public:
  explicit TlsConnection(SSL* ssl) : ssl_(ssl) {}
  ~TlsConnection() override {
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  long receive(void* data, std::size_t size) override { return SSL_read(ssl_, data, static_cast<int>(size)); }
  long transmit(const void* data, std::size_t size) override {
    return SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
  }

 private:
  SSL* ssl_;
};

}  // namespace tls_detail

class TestCertificateAuthority {
 public:
  explicit TestCertificateAuthority(std::string name = "Vondo Test CA")
      : key_(tls_detail::new_p256_key()),
        cert_(tls_detail::make_certificate(key_.get(), name, nullptr, key_.get(), true)) {
    char path[] = "/tmp/vondo-test-ca-XXXXXX";
    const int fd = ::mkstemp(path);
    tls_detail::require(fd >= 0, "cannot create the CA file");
    FILE* file = ::fdopen(fd, "w");
    PEM_write_X509(file, cert_.get());
    std::fclose(file);
    ca_file_ = path;
  }
  ~TestCertificateAuthority() {
    std::error_code ignored;
    std::filesystem::remove(ca_file_, ignored);
  }
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  /** The authority's certificate as a PEM file, for a client to trust. */
  const std::string& ca_file() const { return ca_file_; }

  /** A server context holding a fresh certificate for 127.0.0.1 and localhost issued by this authority. */
  std::shared_ptr<SSL_CTX> server_context() const {
    auto key = tls_detail::new_p256_key();
    auto cert = tls_detail::make_certificate(key.get(), "127.0.0.1", cert_.get(), key_.get(), false);
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    tls_detail::require(context != nullptr, "no TLS context");
    tls_detail::require(SSL_CTX_use_certificate(context.get(), cert.get()) == 1 &&
                            SSL_CTX_use_PrivateKey(context.get(), key.get()) == 1 &&
                            SSL_CTX_check_private_key(context.get()) == 1,
                        "the server certificate does not load");
    return context;
  }

 private:
  tls_detail::PkeyPtr key_;
  tls_detail::X509Ptr cert_;
  std::string ca_file_;
};

/** Wraps accepted sockets in TLS with `context` (handshake included); a failed handshake drops the connection. */
inline ConnectionWrapper tls_connections(std::shared_ptr<SSL_CTX> context) {
  // A TLS write to a peer that left raises SIGPIPE (OpenSSL's socket writes cannot pass MSG_NOSIGNAL).
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
  return [context](int fd) -> std::unique_ptr<Connection> {
    SSL* ssl = SSL_new(context.get());
    if (!ssl) return nullptr;
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      ERR_clear_error();
      SSL_free(ssl);
      return nullptr;
    }
    return std::make_unique<tls_detail::TlsConnection>(ssl);
  };
}

/** The loopback server over HTTPS, with a certificate from `authority`; `origin()` is "https://127.0.0.1:<port>". */
class LoopbackHttpsServer : public LoopbackHttpServer {
 public:
  LoopbackHttpsServer(const TestCertificateAuthority& authority, Handler handler)
      : LoopbackHttpServer(std::move(handler), tls_connections(authority.server_context()), "https") {}
};

}  // namespace vondo::testing
