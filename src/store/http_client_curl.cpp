// HttpClient over libcurl. Each request runs in its own multi handle on the caller's thread, so the
// body can be pulled by the caller: the write callback pauses the transfer once a chunk is buffered,
// and BodyReader::read resumes it. Connections, DNS results and TLS sessions live in one share handle
// that all requests of the client use (locked, so several threads may make requests at once).
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "store/http_client.hpp"
#include "store/transfer_body_reader.hpp"

namespace rz::store {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The transfer stops taking data once this much is waiting for the reader.
constexpr std::size_t kHighWater = std::size_t{512} * 1024;
// libcurl's receive buffer (its default is 16 KiB).
constexpr std::size_t kReceiveBuffer = std::size_t{512} * 1024;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owners of the library's handles, each freeing its handle with the library's own function.
template <class Handle, auto Free>
struct CurlFree {
  void operator()(Handle* handle) const noexcept { (void)Free(handle); }
};
using EasyHandle = std::unique_ptr<CURL, CurlFree<CURL, &curl_easy_cleanup>>;
using MultiHandle = std::unique_ptr<CURLM, CurlFree<CURLM, &curl_multi_cleanup>>;
using ShareHandle = std::unique_ptr<CURLSH, CurlFree<CURLSH, &curl_share_cleanup>>;
using HeaderList = std::unique_ptr<curl_slist, CurlFree<curl_slist, &curl_slist_free_all>>;

// An easy handle added to a multi handle, taken out again when this goes away (before either handle
// is freed: declare it after both).
class MultiMembership {
 public:
  MultiMembership() = default;
  MultiMembership(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {}
  ~MultiMembership() {
    if (multi_ != nullptr) curl_multi_remove_handle(multi_, easy_);
  }
  MultiMembership(const MultiMembership&) = delete;
  MultiMembership& operator=(const MultiMembership&) = delete;
  MultiMembership(MultiMembership&& other) noexcept
      : multi_(std::exchange(other.multi_, nullptr)), easy_(std::exchange(other.easy_, nullptr)) {}
  MultiMembership& operator=(MultiMembership&& other) noexcept {
    std::swap(multi_, other.multi_);
    std::swap(easy_, other.easy_);
    return *this;
  }

 private:
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
};

// Appends one header line. On failure the library leaves the list as it was (and the request is
// not sent).
bool append_header(HeaderList& list, const std::string& line) {
  curl_slist* head = curl_slist_append(list.get(), line.c_str());
  if (head == nullptr) return false;
  (void)list.release();  // `head` is the same list, longer (or the first node of a new one)
  list.reset(head);
  return true;
}

std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

// Whether the library's built-in folder of hashed roots exists. The folder is fixed when the library
// is built, so it is looked for once per process, not for each request.
bool has_root_folder(CURL* easy) {
  static const bool found = [easy] {
    char* folder = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CAPATH, &folder) != CURLE_OK || folder == nullptr) return false;
    std::error_code ec;
    return std::filesystem::is_directory(folder, ec);
  }();
  return found;
}

// One request in flight, from the first byte sent to the body's end.
class Transfer {
 public:
  Transfer(CURLSH* share, const std::filesystem::path& extra_ca, const HttpSettings& settings,
           const HttpRequest& request)
      : settings_(settings),
        extra_ca_(extra_ca.string()),
        body_(request.body),
        multi_(curl_multi_init()),
        easy_(curl_easy_init()),
        last_activity_(SteadyClock::now()) {
    if (!multi_ || !easy_) {
      setup_failed_ = true;
      return;
    }
    // The client's own default headers are removed; only the caller's are sent.
    bool ok = true;
    for (const auto& h : request.headers) ok = ok && append_header(list_, h.name + ": " + h.value);
    ok = ok && append_header(list_, "Accept:") && append_header(list_, "Expect:");

    CURL* e = easy_.get();
    auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl_easy_setopt(e, CURLOPT_SHARE, share));
    set(curl_easy_setopt(e, CURLOPT_URL, request.url.c_str()));
    set(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(e, CURLOPT_POST, 1L));
    set(curl_easy_setopt(e, CURLOPT_POSTFIELDS, body_.data()));
    set(curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size())));
    set(curl_easy_setopt(e, CURLOPT_HTTPHEADER, list_.get()));
    set(curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    // An empty proxy name switches proxies off, the environment's *_proxy variables included.
    set(curl_easy_setopt(e, CURLOPT_PROXY, ""));
    set(curl_easy_setopt(e, CURLOPT_NOPROXY, "*"));
    set(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(settings.connect_timeout.count() * 1000)));
    // The read and write stall limits are checked in on_progress; the library's low-speed check
    // averages over several seconds and would not measure the time since the last byte.
    if (request.overall_timeout)
      set(curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.overall_timeout->count())));
    // The same floor as the WinHTTP client: TLS 1.2 and newer.
    set(curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
    set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L));
    // Windows: the system's certificate store; elsewhere the roots that the library was built with.
    set(curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA)));
    // Where the library was built with the system's hashed folder of roots beside its bundle (as
    // Debian's /etc/ssl/certs beside ca-certificates.crt, the same roots), the folder alone: a root
    // is then read when a chain needs it, instead of the whole bundle being parsed for each new
    // connection (about 150 roots, 48 ms here). Without such a folder the bundle stays.
    if (has_root_folder(e)) set(curl_easy_setopt(e, CURLOPT_CAINFO, nullptr));
    if (!extra_ca_.empty()) {
      // The extra CA is added to the store that already holds the system's roots (setting CAINFO
      // would replace them). A shared cached store would skip the callback's additions.
      set(curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L));
      set(curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Transfer::on_ssl_ctx));
      set(curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, this));
    }
    set(curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_));
    set(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header));
    set(curl_easy_setopt(e, CURLOPT_HEADERDATA, this));
    // A large receive buffer: fewer, larger writes to on_write, so that one thread keeps up with a
    // fast link.
    set(curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(kReceiveBuffer)));
    set(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_write));
    set(curl_easy_setopt(e, CURLOPT_WRITEDATA, this));
    set(curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L));
    set(curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress));
    set(curl_easy_setopt(e, CURLOPT_XFERINFODATA, this));
    if (!ok || curl_multi_add_handle(multi_.get(), e) != CURLM_OK) {
      setup_failed_ = true;
      return;
    }
    membership_ = MultiMembership(multi_.get(), e);
  }

  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Runs until the final answer's head is in (or the transfer ended without one).
  Result<HttpResponse> wait_for_head() {
    if (setup_failed_) return fail(kHttpTransport, "request setup failed");
    drive([this] { return head_done_; });
    if (!head_done_) return fail(kHttpTransport, reason());
    HttpResponse response;
    response.status = status_;
    response.headers = std::move(headers_);
    return response;
  }

  Result<std::size_t> read(std::span<std::uint8_t> out) {
    if (out.empty()) return 0;
    while (true) {
      if (pos_ < buffer_.size()) {
        const std::size_t n = std::min(out.size(), buffer_.size() - pos_);
        std::memcpy(out.data(), buffer_.data() + pos_, n);
        pos_ += n;
        if (pos_ == buffer_.size()) {
          buffer_.clear();
          pos_ = 0;
        }
        return n;
      }
      if (done_) {
        if (result_ == CURLE_OK) return 0;
        return fail(kHttpRead, reason());
      }
      if (paused_) {
        paused_ = false;
        last_activity_ = SteadyClock::now();
        // Resuming may hand over held-back data at once, through on_write.
        curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
      }
      drive([this] { return pos_ < buffer_.size(); });
    }
  }

 private:
  template <class Pred>
  void drive(Pred ready) {
    while (!done_ && !ready()) {
      int running = 0;
      const CURLMcode mc = curl_multi_perform(multi_.get(), &running);
      if (mc != CURLM_OK) {
        finish(CURLE_RECV_ERROR, curl_multi_strerror(mc));
        return;
      }
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_.get()) finish(msg->data.result, nullptr);
      }
      if (done_ || ready()) return;
      if (paused_) return;  // the reader must take what is buffered first
      curl_multi_poll(multi_.get(), nullptr, 0, 200, nullptr);
    }
  }

  void finish(CURLcode code, const char* why) {
    done_ = true;
    result_ = code;
    if (why && error_[0] == '\0') std::snprintf(error_, sizeof error_, "%s", why);
  }

  std::string reason() const {
    if (stalled_) return stalled_;
    std::string text = curl_easy_strerror(result_);
    if (error_[0] != '\0') text += std::string(": ") + error_;
    return text;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    self->last_activity_ = SteadyClock::now();
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // A new status line starts a new head (after 1xx answers).
      self->headers_.clear();
      const auto sp = line.find(' ');
      self->status_ = 0;
      if (sp != std::string_view::npos) {
        for (std::size_t i = sp + 1; i < line.size() && i < sp + 4; ++i) {
          if (line[i] < '0' || line[i] > '9') break;
          self->status_ = self->status_ * 10 + (line[i] - '0');
        }
      }
    } else if (line == "\r\n" || line == "\n") {
      if (self->status_ >= 200) self->head_done_ = true;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      self->headers_.push_back(HttpHeader{std::string(line.substr(0, colon)), trim(line.substr(colon + 1))});
    }
    return size * count;
  }

  static size_t on_write(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    if (self->buffer_.size() - self->pos_ >= kHighWater) {
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->buffer_.append(data, size * count);
    return size * count;
  }

  // Stall limits. While the request is being sent, the time since its last byte left is limited to
  // write_stall (before the first byte the connect time-out runs too, so the limit there is the two
  // together); once it is sent, the time since the last byte of the answer arrived (head or body)
  // is limited to read_stall. Time spent paused for the reader does not count.
  static int on_progress(void* self_ptr, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const auto now = SteadyClock::now();
    if (ulnow != self->last_ulnow_ || dlnow != self->last_dlnow_) {
      self->last_ulnow_ = ulnow;
      self->last_dlnow_ = dlnow;
      self->last_activity_ = now;
    }
    const bool sending = ultotal > 0 && ulnow < ultotal;
    const std::chrono::seconds limit =
        sending ? (ulnow == 0 ? self->settings_.connect_timeout + self->settings_.write_stall
                              : self->settings_.write_stall)
                : self->settings_.read_stall;
    if (now - self->last_activity_ > limit) {
      self->stalled_ = sending ? "request write stalled" : "answer read stalled";
      return 1;
    }
    return 0;
  }

  static CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (!store || X509_STORE_load_file(store, self->extra_ca_.c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
  }

  HttpSettings settings_;
  std::string extra_ca_;
  std::string body_;
  // Freed in the reverse order: out of the multi handle, then the easy handle, its header list, the
  // multi handle.
  MultiHandle multi_;
  HeaderList list_;
  EasyHandle easy_;
  MultiMembership membership_;
  bool setup_failed_ = false;
  char error_[CURL_ERROR_SIZE] = {};

  int status_ = 0;
  bool head_done_ = false;
  std::vector<HttpHeader> headers_;

  std::string buffer_;
  std::size_t pos_ = 0;
  bool paused_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;

  SteadyClock::time_point last_activity_;
  curl_off_t last_ulnow_ = 0;
  curl_off_t last_dlnow_ = 0;
  const char* stalled_ = nullptr;
};

}  // namespace

struct HttpClient::Impl {
  std::filesystem::path extra_ca;
  HttpSettings settings;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  // After the locks, so that it is freed first: freeing it may still call lock and unlock.
  ShareHandle share;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Impl*>(self)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Impl*>(self)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

HttpClient::HttpClient(std::filesystem::path extra_ca_file, HttpSettings settings)
    : impl_(std::make_unique<Impl>()) {
  global_init();
  impl_->extra_ca = std::move(extra_ca_file);
  impl_->settings = settings;
  impl_->share.reset(curl_share_init());
  if (CURLSH* share = impl_->share.get()) {
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, impl_.get());
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

HttpClient::~HttpClient() = default;

Result<HttpResponse> HttpClient::post(const HttpRequest& request) {
  auto transfer = std::make_unique<Transfer>(impl_->share.get(), impl_->extra_ca, impl_->settings, request);
  auto head = transfer->wait_for_head();
  if (!head) return fail(head.error());
  head->body = std::make_unique<TransferBodyReader<Transfer>>(std::move(transfer));
  return head;
}

}  // namespace rz::store
