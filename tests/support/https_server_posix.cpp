/*
 * Runs TLS servers inside the test process with OpenSSL and makes the certificates they present.
 * TestPki signs a server certificate with a new CA and keeps the results as PEM text, which each
 * TLS server parses again into objects of its own. HttpsServer leaves the protocol to cpp-httplib
 * on a separate thread; RawHttpsServer sets up a TLS context, and its serve() takes one connection
 * through handshake, request, recording, the test's handler and shutdown. Failures while setting
 * up a server throw from its constructor.
 */
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "support/https_server.hpp"
#include "support/https_server_internal.hpp"

namespace rz::test {
namespace detail {

// The servers write to clients that may have closed the connection already (a client under test
// stops at a size limit, gives up after a time-out, or drops a body it does not want): the rest of
// an answer or the TLS shutdown then meets a closed socket. Blocked on each server thread (the worker
// threads it starts inherit the mask), so that write fails with EPIPE instead of raising SIGPIPE,
// which would end the whole test process whatever the process's own disposition is.
void prepare_server_thread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  // This changes the mask of the calling thread alone, so it has to run on the server thread
  // itself, before that thread starts workers.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace detail

namespace {

// The exception carries only the name of the failed step, so OpenSSL's queued errors are printed
// first.
[[noreturn]] void die(const char* what) {
  ERR_print_errors_fp(stderr);
  throw std::runtime_error(what);
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

Pkey make_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) die("EVP_EC_gen");
  return Pkey(key);
}

// The context supplies the certificates that "hash" and "keyid" are computed from. So `cert` must
// have its public key already, and `issuer` its subject key identifier, before those extensions
// are added.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) die("X509V3_EXT_conf_nid");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

// A null `issuer` makes a self-signed certificate: its subject serves as issuer name too, and the
// caller passes the same key twice. `names` is used only when `ca` is false.
Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, bool ca,
               const std::string& names = {}) {
  Cert cert(X509_new());
  X509* x = cert.get();
  // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(x, 2);
  // Serial numbers must differ within one issuer; the atomic counter keeps them distinct across
  // threads too. The first certificate gets 1000, the next 1001.
  static std::atomic<long> serial{1000};
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
  // Starting 3600 seconds back lets a client whose clock runs slightly behind accept the
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                             -1, -1, 0);
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : x;
  if (ca) {
    add_ext(x, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(x, signer, NID_subject_key_identifier, "hash");
  } else {
    add_ext(x, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(x, signer, NID_key_usage, "critical,digitalSignature");
    add_ext(x, signer, NID_ext_key_usage, "serverAuth");
    add_ext(x, signer, NID_subject_alt_name, names.c_str());
    add_ext(x, signer, NID_authority_key_identifier, "keyid:always");
  }
  // Signing comes last because the signature covers every field and extension set above.
  if (!X509_sign(x, issuer_key, EVP_sha256())) die("X509_sign");
  return cert;
}

// What `write` puts into a memory BIO, as text.
template <class Write>
std::string pem_text(Write write) {
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own memory, so the text is copied before the BIO is freed.
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string cert_pem(X509* cert) {
  return pem_text([cert](BIO* bio) { PEM_write_bio_X509(bio, cert); });
}

std::string key_pem(EVP_PKEY* key) {
  // With no cipher given the key is written unencrypted, so key_from_pem() needs no passphrase.
  return pem_text(
      [key](BIO* bio) { PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
}

Cert cert_from_pem(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!x) die("PEM_read_bio_X509");
  return Cert(x);
}

Pkey key_from_pem(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* k = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!k) die("PEM_read_bio_PrivateKey");
  return Pkey(k);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

TestPki::TestPki(const std::string& server_names) {
  Pkey ca_key = make_key();
  Cert ca = make_cert(ca_key.get(), "rz test CA", nullptr, ca_key.get(), true);
  Pkey server_key = make_key();
  Cert server = make_cert(server_key.get(), "rz test server", ca.get(), ca_key.get(), false, server_names);
  ca_pem_ = cert_pem(ca.get());
  cert_pem_ = cert_pem(server.get());
  key_pem_ = key_pem(server_key.get());
  ca_file_ = dir_ / "ca.pem";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // ca_file() can hand out its path.
  std::ofstream(ca_file_, std::ios::binary) << ca_pem_;
}

TestPki::~TestPki() = default;

TestPki::TestPki(SharedTag) : TestPki() {}

const TestPki& TestPki::shared() {
  // Initialisation of a local static runs once, even when several threads arrive together.
  static const TestPki pki{SharedTag{}};
  return pki;
}

// ---------------------------------------------------------------------------------------------------

HttpsServer::HttpsServer(const TestPki& pki) : pki_(pki) {
  Cert cert = cert_from_pem(pki.server_cert_pem());
  Pkey key = key_from_pem(pki.server_key_pem());
  auto server = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
  if (!server->is_valid()) throw std::runtime_error("SSLServer invalid");
  server_ = std::move(server);
  route_every_path();
  // Binding on this thread makes the port known before the constructor returns and lets a failure
  // throw to the test.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("bind_to_any_port failed");
  thread_ = std::thread([this] {
    detail::prepare_server_thread();
    server_->listen_after_bind();
  });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpsServer::~HttpsServer() {
  // Stopping makes listen_after_bind() return; without it the join would wait forever.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string HttpsServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

// ---------------------------------------------------------------------------------------------------

namespace {

class SslConnection final : public RawConnection {
 public:
  explicit SslConnection(SSL* ssl) : ssl_(ssl) {}
  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      // SSL_write takes an int length, so long data goes in pieces of at most 1048576 bytes:
      // 2500000 bytes become 1048576, 1048576 and 402848. Empty input succeeds without a write.
      const int n =
          SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void pause(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

 private:
  // Borrowed from serve(), which frees it after the handler returns, so a handler must not keep
  // the connection.
  SSL* ssl_;
};

}  // namespace

RawHttpsServer::RawHttpsServer(Handler handler, const TestPki& pki)
    : handler_(std::move(handler)), pki_(pki) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) die("SSL_CTX_new");
  Cert cert = cert_from_pem(pki.server_cert_pem());
  Pkey key = key_from_pem(pki.server_key_pem());
  // The context takes its own references, so `cert` and `key` may go when the constructor ends.
  if (SSL_CTX_use_certificate(ctx, cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, key.get()) != 1)
    die("SSL_CTX_use");
  // Set before start(), since serve() makes each connection's SSL object from it.
  tls_context_ = ctx;
  start();
}

RawHttpsServer::~RawHttpsServer() {
  stop();
  SSL_CTX_free(static_cast<SSL_CTX*>(tls_context_));
}

void RawHttpsServer::serve(platform::Socket socket) {
  // A receive time-out keeps a silent client from holding the test's destructor forever.
  if (!socket.set_timeouts(std::chrono::seconds(10), std::chrono::seconds(10))) return;
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(tls_context_));
  // OpenSSL does not take over the descriptor here; closing it stays with `socket`.
  SSL_set_fd(ssl, static_cast<int>(socket.native_handle()));
  if (SSL_accept(ssl) == 1) {
    std::string buffer;
    RawRequest request;
    const auto read = [ssl](char* out, std::size_t size) -> long long {
      return SSL_read(ssl, out, static_cast<int>(size));
    };
    if (detail::read_request(read, buffer, request)) {
      {
        // Locked only for the copy, so a slow handler does not block requests() or other
        // connections.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      SslConnection connection(ssl);
      handler_(request, connection);
      // A single call sends close_notify without waiting for the peer's.
      if (!abort_.load()) SSL_shutdown(ssl);
    }
  }
  SSL_free(ssl);
}

std::string RawHttpsServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

// Nothing here calls accept(): the system completes the TCP connection from the listen queue, and
// the client then waits for handshake bytes that do not come.
SilentListener::SilentListener() {
  auto listener = platform::Listener::bind_loopback_v4(0, 4);
  if (!listener) throw std::runtime_error("silent listener: " + listener.error().detail);
  listener_ = std::move(*listener);
  const auto port = listener_.local_port();
  if (!port) throw std::runtime_error("silent listener: " + port.error().detail);
  port_ = *port;
}

SilentListener::~SilentListener() = default;

std::string SilentListener::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

}  // namespace rz::test
