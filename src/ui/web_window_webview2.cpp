// The window backend on Windows: a Win32 top-level window holding a WebView2 controller, on the
// thread that calls run(). COM is apartment-threaded on that thread; every engine completion and
// event arrives through its message loop.
#include "ui/web_window_webview2.hpp"

#include <windows.h>

#include <commdlg.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <wincrypt.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/build_config.hpp"
#include "ui/toolkit.hpp"
#include "ui/web_window_webview2_com.hpp"
#include "ui/window_process.hpp"
#include "ui/window_request.hpp"

namespace rz::ui {
namespace {

namespace wv2 = rz::ui::wv2;

// A COM call through a C-style vtable: RZ_COM(object, Method, arguments...). `object` is evaluated
// twice: pass a plain pointer.
#define RZ_COM(object, method, ...) ((object)->lpVtbl->method((object)__VA_OPT__(, ) __VA_ARGS__))

// The LPARAM carries a heap-allocated std::function that post() gives away, so whoever receives
// the message must delete it. WM_APP + 1 lies in the range Windows leaves to applications, clear
// of the system's own messages.
constexpr UINT kRunTaskMessage = WM_APP + 1;
// Timer ids share one number space per window: 1 is the creation timeout and task timers count up
// from 2, so WM_TIMER can tell them apart by the id alone.
constexpr UINT_PTR kCreateTimeoutTimer = 1;
constexpr UINT_PTR kFirstTaskTimer = 2;
// The engine starts its browser process on the first environment; a machine under load can take
// several seconds. A window that has no controller after this gives up.
constexpr UINT kCreateTimeoutMs = 60000;
// Registered once per process and shared: a second window finds the class already there, which
// create() accepts.
constexpr wchar_t kWindowClass[] = L"RzQuillmothWebWindow";

// window.ipc for every top-level page (sub-frames are left out), bridged to the engine's message
// channel; the counterpart of the GTK window's script message handler.
constexpr wchar_t kIpcScript[] =
    L"if (window === window.top) Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: "
    L"s => window.chrome.webview.postMessage(s) }) });";

// The status page's frame colour (--frame in status_page.html), shown before and between pages.
constexpr wv2::COREWEBVIEW2_COLOR kBackground{0xff, 0x11, 0x13, 0x1a};

// The engine's audio may start without a gesture, as on Linux.
constexpr wchar_t kBrowserArguments[] = L"--autoplay-policy=no-user-gesture-required";

// UTF-8 to UTF-16 in two passes: the first call measures, the second fills. The length is passed
// explicitly, so no terminator is counted; a four-byte emoji becomes two wchar_t units. The API
// takes an int length, hence the INT_MAX guard. Empty, oversized or unconvertible text gives an
// empty string, so callers cannot tell these cases apart.
std::wstring widen(std::string_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

// The reverse of widen(), with the same two passes and the same empty result for empty, oversized
// or unconvertible text. One UTF-16 unit can need up to three bytes, which is why the size is
// measured and not assumed.
std::string narrow(std::wstring_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  if (length > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr,
                        nullptr);
  return out;
}

// A string the engine allocated: taken as UTF-8 and freed.
std::string take(LPWSTR text) {
  // A null pointer counts as an empty string, so a getter that succeeded without setting its
  // result needs no check of its own. The pointer must not be used after this call.
  std::string out = text != nullptr ? narrow(text) : std::string();
  if (text != nullptr) CoTaskMemFree(text);
  return out;
}

// A copy the caller frees with CoTaskMemFree, as an [out] string must be.
LPWSTR co_copy(const wchar_t* text) {
  // The terminator is part of the copy: an empty text still allocates one wchar_t, two bytes, and
  // so gives a valid pointer. Null therefore means that memory ran out.
  const std::size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (out != nullptr) memcpy(out, text, bytes);
  return out;
}

// The IID of each declared interface, for QueryInterface and the handlers below.
template <class I>
struct Traits;
// Ties each interface type to its vtable type and IID, so that query() and the handler template
// need just the interface name and cannot pair a pointer type with the wrong IID.
#define RZ_WV2_TRAITS(name, ...)                        \
  template <>                                           \
  struct Traits<wv2::name> {                            \
    using Vtbl = wv2::name##Vtbl;                       \
    static const IID& iid() { return wv2::IID_##name; } \
  };
// The interface list expands the macro once per entry. An interface used with query() or
// make_handler() but absent from that list fails to compile, because the primary template is only
// declared.
RZ_WV2_INTERFACES(RZ_WV2_TRAITS)
#undef RZ_WV2_TRAITS

// One counted reference to a COM object, released when it goes.
template <class T>
class Com {
 public:
  Com() = default;
  // Takes over a reference the caller already owns and does not call AddRef. For a pointer
  // borrowed from an engine callback, call AddRef first, as on_environment() and on_controller()
  // do.
  explicit Com(T* adopted) : p_(adopted) {}
  ~Com() { reset(); }
  Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Com& operator=(Com&& other) noexcept {
    // Without this test a self-move would release the object first and then keep nothing.
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  // A copy would need its own AddRef; forbidding copies keeps one Release per held reference. It
  // also means a Com cannot be captured by a lambda stored in std::function, which
  // on_download_starting() has to work around.
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For an [out] parameter: whatever was held is released first.
  T** put() {
    // Without the release, the callee would overwrite the pointer and the old reference would be
    // lost.
    reset();
    return &p_;
  }
  void reset() {
    // The member is cleared before Release runs, so code that Release triggers and that looks at
    // this object again finds it empty, not pointing at something half destroyed.
    T* const held = std::exchange(p_, nullptr);
    if (held != nullptr) RZ_COM(held, Release);
  }

 private:
  T* p_ = nullptr;
};

// Asks an object for another interface. The result owns the reference QueryInterface added; it is
// empty when the source is null or the installed engine does not offer the interface, which is how
// the optional features below are detected.
template <class To, class From>
Com<To> query(From* from) {
  Com<To> out;
  if (from != nullptr &&
      FAILED(RZ_COM(from, QueryInterface, Traits<To>::iid(), reinterpret_cast<void**>(out.put())))) {
    out.reset();
  }
  return out;
}

// A completion or event handler of the engine: one Invoke, served by a function.
template <class I, class Invoke>
class Handler;
// Deduces the argument list from the type of the vtable's Invoke slot, so one template serves
// every handler interface. The object derives from the C-style struct, whose vtable pointer comes
// first; the engine sees a plain interface pointer and self() casts it back.
template <class I, class... Args>
class Handler<I, HRESULT(STDMETHODCALLTYPE*)(I*, Args...)> final : public I {
 public:
  // The function's signature must fit Invoke without the object pointer. The count starts at 1 and
  // belongs to the creator, normally the Com that make_handler() returns.
  template <class F>
  explicit Handler(F&& fn) : I{&kVtable}, fn_(std::forward<F>(fn)) {}

 private:
  static Handler* self(I* object) { return static_cast<Handler*>(object); }
  static HRESULT STDMETHODCALLTYPE query_interface(I* object, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Traits<I>::iid())) {
      // A successful QueryInterface hands out a counted reference, so the count rises before the
      // pointer is given to the caller.
      add_ref(object);
      *out = object;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  static ULONG STDMETHODCALLTYPE add_ref(I* object) { return ++self(object)->refs_; }
  static ULONG STDMETHODCALLTYPE release(I* object) {
    // The decremented value is kept in a local: with an atomic count exactly one caller sees 0 and
    // deletes, and the member is not read again after the object may be gone.
    const ULONG left = --self(object)->refs_;
    if (left == 0) delete self(object);
    return left;
  }
  static HRESULT STDMETHODCALLTYPE invoke(I* object, Args... args) { return self(object)->fn_(args...); }

  // The order of these entries is the binary layout the engine calls through: the three IUnknown
  // slots, then Invoke.
  static constexpr typename Traits<I>::Vtbl kVtable{&query_interface, &add_ref, &release, &invoke};
  std::atomic<ULONG> refs_{1};
  std::function<HRESULT(Args...)> fn_;
};

// Returns the handler with one reference, held by the Com. The engine adds its own when it keeps
// the handler, so the caller's Com may go out of scope right after registering.
template <class I, class F>
Com<I> make_handler(F&& fn) {
  using Invoke = decltype(std::declval<typename Traits<I>::Vtbl&>().Invoke);
  return Com<I>(new Handler<I, Invoke>(std::forward<F>(fn)));
}

// The options the environment is created with: the browser arguments above, nothing else set.
class EnvironmentOptions final : public wv2::ICoreWebView2EnvironmentOptions {
 public:
  EnvironmentOptions() : wv2::ICoreWebView2EnvironmentOptions{&kVtable} {}

 private:
  using Self = wv2::ICoreWebView2EnvironmentOptions;
  static EnvironmentOptions* self(Self* object) { return static_cast<EnvironmentOptions*>(object); }
  static HRESULT STDMETHODCALLTYPE query_interface(Self* object, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, wv2::IID_ICoreWebView2EnvironmentOptions)) {
      add_ref(object);
      *out = object;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  static ULONG STDMETHODCALLTYPE add_ref(Self* object) { return ++self(object)->refs_; }
  static ULONG STDMETHODCALLTYPE release(Self* object) {
    const ULONG left = --self(object)->refs_;
    if (left == 0) delete self(object);
    return left;
  }
  // Shared by the string getters. The caller receives its own allocation and frees it, so the
  // constants are copied and not handed out directly.
  static HRESULT STDMETHODCALLTYPE get_string(LPWSTR* value, const wchar_t* text) {
    if (value == nullptr) return E_POINTER;
    *value = co_copy(text);
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT STDMETHODCALLTYPE get_arguments(Self*, LPWSTR* value) {
    return get_string(value, kBrowserArguments);
  }
  static HRESULT STDMETHODCALLTYPE get_empty(Self*, LPWSTR* value) { return get_string(value, L""); }
  // The options are fixed at construction; the setters exist because the vtable needs their slots,
  // and they report that nothing was stored.
  static HRESULT STDMETHODCALLTYPE put_ignored(Self*, LPCWSTR) { return E_NOTIMPL; }
  static HRESULT STDMETHODCALLTYPE get_sso(Self*, BOOL* allow) {
    if (allow == nullptr) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_sso(Self*, BOOL) { return E_NOTIMPL; }

  // Slots are called by position, so this order must match the interface's declaration: each
  // getter is followed by its setter, first the arguments, then two string options left empty,
  // then the sign-on flag.
  static constexpr wv2::ICoreWebView2EnvironmentOptionsVtbl kVtable{
      &query_interface, &add_ref,   &release,     &get_arguments, &put_ignored, &get_empty,
      &put_ignored,     &get_empty, &put_ignored, &get_sso,       &put_sso};
  std::atomic<ULONG> refs_{1};
};

// The folder of the running program, independent of the current directory; empty when Windows
// cannot name the module.
std::filesystem::path executable_folder() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A buffer that is too small is filled and its full size returned, so only a smaller length
    // means the path is complete. With 260 characters and a longer path the call returns 260, the
    // buffer grows to 520 and the loop tries again.
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path).parent_path();
    }
    path.resize(path.size() * 2);
  }
}

// Only the file named is loaded: its dependencies come from the system folder, never the current one.
HMODULE load_loader(const std::filesystem::path& path) {
  // The path must be absolute, as the flag that adds the file's own folder to the dependency
  // search requires. Callers pass a path below the executable's folder, or check it first as
  // probe_webview2() does.
  return LoadLibraryExW(path.c_str(), nullptr,
                        LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

bool engine_beside_executable() {
  const std::filesystem::path folder = executable_folder();
  // An empty folder would make the joined path a bare file name, so it is ruled out before the
  // probe. Anything short of an installed runtime counts as a missing engine.
  return !folder.empty() && probe_webview2(folder / kWebView2LoaderName) == WebView2Probe::kRuntime;
}

// The host of an absolute url ("[::1]" without its brackets); empty when it has none.
std::wstring url_host(std::string_view url) {
  const std::string_view origin = url_origin(url);
  const std::size_t start = origin.find("://");
  if (start == std::string_view::npos) return {};
  std::string_view authority = origin.substr(start + 3);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  // An IPv6 literal contains colons itself, so it is cut at the bracket and not at a colon:
  // "[::1]:8443" closes at index 4 and yields "::1". A missing closing bracket yields an empty
  // host, which accepts() refuses.
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    return close == std::string_view::npos ? std::wstring() : widen(authority.substr(1, close - 1));
  }
  return widen(authority.substr(0, authority.find(':')));
}

// The server certificate check of development and test builds: a chain engine whose only trusted
// root is the extra CA file's certificate, and the TLS server policy for the host, as the WinHTTP
// client checks its connections to a development service.
class ExtraCaCheck {
 public:
  // Reports nothing on failure: an unreadable file, one without certificates or an engine that
  // cannot be made all leave engine_ null, and usable() then returns false.
  explicit ExtraCaCheck(const std::filesystem::path& ca_file) {
    roots_ = pem_store(read_file(ca_file));
    if (roots_ == nullptr) return;
    CERT_CHAIN_ENGINE_CONFIG config{};
    // The layout up to hExclusiveTrustedPeople, which every system with an exclusive root accepts.
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
    // With an exclusive root store the engine does not consult the system's roots, so a chain that
    // ends at a public authority fails here.
    config.hExclusiveRoot = roots_;
    if (!CertCreateCertificateChainEngine(&config, &engine_)) engine_ = nullptr;
  }
  // The engine goes before the store it was configured with.
  ~ExtraCaCheck() {
    if (engine_ != nullptr) CertFreeCertificateChainEngine(engine_);
    if (roots_ != nullptr) CertCloseStore(roots_, 0);
  }
  ExtraCaCheck(const ExtraCaCheck&) = delete;
  ExtraCaCheck& operator=(const ExtraCaCheck&) = delete;

  bool usable() const { return engine_ != nullptr; }

  // True when the PEM certificates (the server's first) chain to the extra CA alone and fit a TLS
  // server of `host`.
  bool accepts(const std::string& pem, const std::wstring& host) const {
    // An empty host is refused up front, so the name check below has a name to compare.
    if (engine_ == nullptr || host.empty()) return false;
    HCERTSTORE presented = pem_store(pem);
    if (presented == nullptr) return false;
    bool ok = false;
    // The server's certificate starts the chain, while the whole store goes along so that
    // intermediates can be found. The enumeration returns a counted context, which must be freed
    // before the store closes.
    PCCERT_CONTEXT server = CertEnumCertificatesInStore(presented, nullptr);
    if (server != nullptr) {
      ok = chain_accepted(server, presented, host);
      CertFreeCertificateContext(server);
    }
    CertCloseStore(presented, 0);
    return ok;
  }

 private:
  // A file that cannot be opened gives an empty string, which pem_store() turns into null.
  static std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    if (in) text << in.rdbuf();
    return text.str();
  }

  // The certificates of PEM text, in order, in a memory store; null when it holds none.
  static HCERTSTORE pem_store(const std::string& pem) {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
    if (store == nullptr) return nullptr;
    constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    int added = 0;
    // Walks from one BEGIN marker to the next; text between blocks is ignored. The position moves
    // past the END marker before decoding, so a block that fails to decode is skipped without
    // looping on it again. A BEGIN without an END stops the walk and keeps what was added so far.
    for (std::size_t pos = pem.find(kBegin); pos != std::string::npos; pos = pem.find(kBegin, pos)) {
      const std::size_t end = pem.find(kEnd, pos);
      if (end == std::string::npos) break;
      const std::string block = pem.substr(pos, end + kEnd.size() - pos);
      pos = end + kEnd.size();
      DWORD size = 0;
      // The first call only measures the decoded size, the second writes that many bytes into the
      // buffer.
      if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                nullptr, &size, nullptr, nullptr))
        continue;
      std::string der(size, '\0');
      if (CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                               reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr) &&
          CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                           reinterpret_cast<const BYTE*>(der.data()), size,
                                           CERT_STORE_ADD_ALWAYS, nullptr)) {
        ++added;
      }
    }
    // An empty store is turned into null so that callers have one failure to test: the constructor
    // then builds no engine and accepts() refuses.
    if (added == 0) {
      CertCloseStore(store, 0);
      return nullptr;
    }
    return store;
  }

  // Two stages: build a chain to the exclusive root, then apply the TLS server policy to it. Both
  // must pass, since a well-formed chain says nothing about whether the certificate belongs to
  // this host.
  bool chain_accepted(PCCERT_CONTEXT server, HCERTSTORE presented, const std::wstring& host) const {
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    // The chain must allow TLS server authentication; a certificate issued only for client use,
    // for example, leaves an error status even if its issuer is right.
    LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(engine_, server, nullptr, presented, &para, 0, nullptr, &chain))
      return false;
    // A single error bit, such as an expired certificate or an unknown root, is enough to refuse.
    bool ok = chain->TrustStatus.dwErrorStatus == CERT_TRUST_NO_ERROR;
    if (ok) {
      SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
      ssl.cbSize = sizeof ssl;
      ssl.dwAuthType = AUTHTYPE_SERVER;
      // The structure wants a non-const pointer, hence the cast. The host string must stay alive
      // until the policy call returns.
      ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
      CERT_CHAIN_POLICY_PARA policy{};
      policy.cbSize = sizeof policy;
      policy.pvExtraPolicyPara = &ssl;
      CERT_CHAIN_POLICY_STATUS status{};
      status.cbSize = sizeof status;
      // The call's return value only says that the policy could be evaluated; the verdict, a name
      // mismatch included, is in dwError. Both are needed.
      ok = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) &&
           status.dwError == 0;
    }
    // Reached on both outcomes once a chain exists, so the chain context is freed exactly once.
    CertFreeCertificateChain(chain);
    return ok;
  }

  HCERTSTORE roots_ = nullptr;
  HCERTCHAINENGINE engine_ = nullptr;
};

// Empty when the folder cannot be found; the save dialog then chooses its own starting folder. The
// returned buffer is freed whether or not the call succeeded.
std::filesystem::path downloads_folder() {
  PWSTR path = nullptr;
  std::filesystem::path out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &path)) && path != nullptr) out = path;
  if (path != nullptr) CoTaskMemFree(path);
  return out;
}

void shell_open(const std::string& url) {
  // Only an https url reaches here (the window logic's rule); the shell hands it to the browser.
  ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// One window on one thread. create() pumps messages until the engine has answered, run() pumps
// them until close(), and everything else happens in callbacks from those loops. post() is the
// entry meant for other threads; the remaining members have no locking. After close() the object
// stays valid but inert, because its methods and callbacks test closed_.
class WebView2Window final : public WebWindow {
 public:
  // The events object is held by reference and must outlive the window; setup and options are the
  // window's own.
  WebView2Window(const WebWindowOptions& options, WebWindowEvents& events, WebView2Setup setup)
      : events_(events), setup_(std::move(setup)), options_(options) {}

  // close() empties the Com members before CoUninitialize. Left to the members' own destructors,
  // the releases would run after COM had been shut down on this thread.
  ~WebView2Window() override {
    close();
    if (com_ready_) CoUninitialize();
  }
  WebView2Window(const WebView2Window&) = delete;
  WebView2Window& operator=(const WebView2Window&) = delete;

  // Makes the window, the environment and the controller, running the message loop until the
  // engine has answered.
  Result<void> create() {
    // A thread that has already joined the multithreaded apartment makes this fail. S_FALSE, for a
    // thread already initialised the same way, counts as success and still needs its own
    // CoUninitialize, which com_ready_ records for the destructor.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(com)) return fail(kWebviewCreate, "COM: " + std::to_string(static_cast<long>(com)));
    com_ready_ = true;
    // Per-monitor DPI (v2): sizes below are physical pixels scaled from the logical ones.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &WebView2Window::window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = CreateSolidBrush(RGB(kBackground.R, kBackground.G, kBackground.B));
    window_class.lpszClassName = kWindowClass;
    if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      return fail(kWindowCreate, "RegisterClassExW");
    // The last argument passes this object to window_proc, which sets hwnd_ and task_window_
    // during WM_NCCREATE, before CreateWindowExW returns.
    hwnd_ = CreateWindowExW(0, kWindowClass, widen(options_.title).c_str(), WS_OVERLAPPEDWINDOW,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                            GetModuleHandleW(nullptr), this);
    if (hwnd_ == nullptr) return fail(kWindowCreate, "CreateWindowExW");
    // The window is created at a default size first because the DPI is known only once it sits on
    // a monitor; the requested inner size is then applied at that DPI.
    resize_to_inner(options_.width, options_.height);

    const std::filesystem::path loader_path = executable_folder() / kWebView2LoaderName;
    loader_ = load_loader(loader_path);
    const auto create_environment =
        loader_ == nullptr ? nullptr
                           : reinterpret_cast<wv2::CreateEnvironmentWithOptionsFn>(reinterpret_cast<void*>(
                                 GetProcAddress(loader_, "CreateCoreWebView2EnvironmentWithOptions")));
    // Covers both a loader that did not load and one that lacks the export, since the pointer is
    // null in either case.
    if (create_environment == nullptr) return fail(kWebviewCreate, "the loader has no environment export");

    std::error_code ec;
    // The error_code overload keeps a failure from throwing. Its result is not read here;
    // environment creation has its own result to report.
    std::filesystem::create_directories(options_.user_data_dir, ec);
    // Creation is a chain of two answers: the environment's leads to on_environment(), which asks
    // for a controller, whose answer leads to on_controller(). Both arrive through the loop below.
    auto environment_done = make_handler<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [this](HRESULT result, wv2::ICoreWebView2Environment* environment) {
          on_environment(result, environment);
          return S_OK;
        });
    Com<wv2::ICoreWebView2EnvironmentOptions> environment_options(new EnvironmentOptions());
    const HRESULT started = create_environment(nullptr, options_.user_data_dir.c_str(),
                                               environment_options.get(), environment_done.get());
    if (FAILED(started))
      return fail(kWebviewCreate, "environment: " + std::to_string(static_cast<long>(started)));

    // Started after the request was accepted. If neither answer comes in time, WM_TIMER records
    // the error and clears creating_, which ends the loop.
    SetTimer(hwnd_, kCreateTimeoutTimer, kCreateTimeoutMs, nullptr);
    MSG message{};
    // The flag is tested before each wait, because the callback that clears it runs inside
    // DispatchMessageW and no further message may follow. A result of 0 or -1, for WM_QUIT or an
    // error, ends the wait too.
    while (creating_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    KillTimer(hwnd_, kCreateTimeoutTimer);
    // The view is the sign of success: it is set only after the controller and its web view were
    // both obtained. With no recorded error the loop ended for another reason, and the text says
    // just that no controller came.
    if (!view_) {
      creating_ = false;
      abandoned_ = true;  // an answer that comes later finds nobody
      return fail(kWebviewCreate, create_error_.empty() ? "no controller" : create_error_);
    }
    // Shown only now, so a failed creation does not flash an empty window at the user.
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
    return {};
  }

  platform::NativeWindow native_handle() const override {
    // Zero before the window exists and after it is destroyed, because WM_DESTROY clears hwnd_.
    return static_cast<platform::NativeWindow>(reinterpret_cast<std::uintptr_t>(hwnd_));
  }

  void navigate(const std::string& url, const std::optional<std::string>& pair_header) override {
    if (closed_ || !view_) return;
    const std::wstring target = widen(url);
    // Cleared for each new load, so the state of an earlier paired load cannot make a redirect of
    // this one look as if it carried the header.
    pair_load_pending_ = false;
    if (pair_header && environment2_ && view2_) {
      // The header goes on this one top-level request only.
      const std::wstring headers = widen(std::string(kPairHeader) + ": " + *pair_header);
      Com<wv2::ICoreWebView2WebResourceRequest> request;
      // The flag is set only when both calls succeeded. If building or starting the request fails,
      // nothing is loaded; there is no fallback to a plain request without the header.
      if (SUCCEEDED(RZ_COM(environment2_.get(), CreateWebResourceRequest, target.c_str(), L"GET", nullptr,
                           headers.c_str(), request.put())) &&
          SUCCEEDED(RZ_COM(view2_.get(), NavigateWithWebResourceRequest, request.get()))) {
        pair_load_pending_ = true;
      }
      return;
    }
    if (pair_header) return;  // without the request interfaces the sign-in page cannot carry its header
    RZ_COM(view_.get(), Navigate, target.c_str());
  }

  void delete_cookies(const std::string& url, const std::string& name, std::function<void()> done) override {
    // Every cookie of that name whose domain and path match the url, in one call; the engine takes
    // its cookie calls before the navigation that follows them.
    Com<wv2::ICoreWebView2CookieManager> cookies;
    // Without the cookie manager interface the deletion is skipped, but the callback is still
    // posted, so a caller waiting for it goes on.
    if (!closed_ && view2_ && SUCCEEDED(RZ_COM(view2_.get(), get_CookieManager, cookies.put())) && cookies) {
      RZ_COM(cookies.get(), DeleteCookies, widen(name).c_str(), widen(url).c_str());
    }
    // Through the loop, as on Linux.
    post([this, done = std::move(done)] {
      if (!closed_) done();
    });
  }

  void open_in_browser(const std::string& url) override {
    if (setup_.open_in_browser) {
      setup_.open_in_browser(url);
    } else {
      shell_open(url);
    }
  }

  bool run_script(const std::string& script) override {
    if (closed_ || !view_) return false;
    // True means that the engine accepted the script, not that it ran without error; the
    // completion handler discards the result.
    auto ignored =
        make_handler<wv2::ICoreWebView2ExecuteScriptCompletedHandler>([](HRESULT, LPCWSTR) { return S_OK; });
    return SUCCEEDED(RZ_COM(view_.get(), ExecuteScript, widen(script).c_str(), ignored.get()));
  }

  void ask_question(const std::string& caption, const std::string& text) override {
    // From the loop, so that the answer comes as an event, as the GTK dialog's does.
    post([this, caption = widen(caption), text = widen(text)] {
      // Tested twice because MessageBoxW runs its own message loop: the window can be closed while
      // the question is open, and the answer then has nobody to go to. The second button, No, is
      // the default, so a stray Enter does not confirm.
      if (closed_) return;
      const int answer =
          MessageBoxW(hwnd_, text.c_str(), caption.c_str(), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
      if (!closed_) events_.on_question_answered(answer == IDYES);
    });
  }

  void post(std::function<void()> task) override {
    // A message can carry only a pointer-sized value, so the task moves to the heap and ownership
    // travels in the LPARAM. If there is no window or the message cannot be queued, ownership
    // stays here and the task is deleted.
    auto* owned = new std::function<void()>(std::move(task));
    // A window that is gone takes nothing: the task is dropped without running.
    const HWND target = task_window_.load();
    if (target == nullptr || !PostMessageW(target, kRunTaskMessage, 0, reinterpret_cast<LPARAM>(owned))) {
      delete owned;
    }
  }

  // Call on the window's thread: timers_ has no lock, and SetTimer must come from the thread that
  // owns the window. The task runs once, from WM_TIMER.
  void post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    if (closed_ || hwnd_ == nullptr) return;
    const UINT_PTR id = next_timer_++;
    // Windows timers have a floor of 10 ms, so a delay of 0 or below becomes 10; a delay beyond
    // INT_MAX milliseconds is cut to that.
    const auto ms = static_cast<UINT>(std::clamp<long long>(delay.count(), USER_TIMER_MINIMUM, INT_MAX));
    // Registering the task after starting the timer loses nothing, because WM_TIMER is delivered
    // by the message loop on this same thread. If SetTimer fails, the task is dropped.
    if (SetTimer(hwnd_, id, ms, nullptr) != 0) timers_.emplace(id, std::move(task));
  }

  // The order matters: timers are killed while hwnd_ is still valid, handlers are removed while
  // view_ still exists, the controller is closed before its references go, and the window is
  // destroyed last. Later calls return at once.
  void close() override {
    if (closed_) return;
    // Set before anything is torn down, so a callback that arrives during the steps below sees a
    // closed window and does nothing.
    closed_ = true;
    for (auto& timer : timers_) KillTimer(hwnd_, timer.first);
    timers_.clear();
    remove_handlers();
    if (controller_) RZ_COM(controller_.get(), Close);
    extra_ca_.reset();
    view14_.reset();
    view4_.reset();
    view2_.reset();
    view_.reset();
    controller2_.reset();
    controller_.reset();
    environment2_.reset();
    environment_.reset();
    // WM_DESTROY is delivered inside this call and clears hwnd_ and task_window_, so later post()
    // calls drop their tasks.
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    // Ends the loop in run(), or the one in create() if the window is closed that early.
    PostQuitMessage(0);
  }

  void run() override {
    // Once closed, waiting for messages could block with nothing left to end the loop.
    if (closed_) return;
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

 private:
  using Token = wv2::EventRegistrationToken;

  // First half of the creation chain. Failure records an error and clears creating_; success
  // leaves it set, because the controller's answer is still to come.
  void on_environment(HRESULT result, wv2::ICoreWebView2Environment* environment) {
    if (abandoned_ || closed_) return;
    if (FAILED(result) || environment == nullptr) {
      create_error_ = "environment: " + std::to_string(static_cast<long>(result));
      creating_ = false;
      return;
    }
    // The engine lends the pointer for the length of the callback. AddRef makes the reference that
    // the Com then adopts.
    RZ_COM(environment, AddRef);
    environment_ = Com<wv2::ICoreWebView2Environment>(environment);
    // Optional: it stays empty on an engine without this interface, and navigate() then refuses
    // loads that need the pairing header.
    environment2_ = query<wv2::ICoreWebView2Environment2>(environment);
    auto controller_done = make_handler<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [this](HRESULT done, wv2::ICoreWebView2Controller* controller) {
          on_controller(done, controller);
          return S_OK;
        });
    const HRESULT started = RZ_COM(environment, CreateCoreWebView2Controller, hwnd_, controller_done.get());
    if (FAILED(started)) {
      create_error_ = "controller: " + std::to_string(static_cast<long>(started));
      creating_ = false;
    }
  }

  // Second half of the chain; it ends the wait in create() whatever the outcome. The settings,
  // handlers and bridge script are set up here, before create() returns, so the first navigate()
  // already runs under them.
  void on_controller(HRESULT result, wv2::ICoreWebView2Controller* controller) {
    if (abandoned_ || closed_) return;
    creating_ = false;
    if (FAILED(result) || controller == nullptr) {
      create_error_ = "controller: " + std::to_string(static_cast<long>(result));
      return;
    }
    RZ_COM(controller, AddRef);
    controller_ = Com<wv2::ICoreWebView2Controller>(controller);
    Com<wv2::ICoreWebView2> view;
    if (FAILED(RZ_COM(controller, get_CoreWebView2, view.put())) || !view) {
      create_error_ = "no web view";
      // Returns with view_ still empty, which create() reads as failure.
      controller_.reset();
      return;
    }
    // No white flash: the status page's colour until a page paints.
    controller2_ = query<wv2::ICoreWebView2Controller2>(controller);
    if (controller2_) RZ_COM(controller2_.get(), put_DefaultBackgroundColor, kBackground);
    // Newer interfaces of the same view, queried while the local reference is at hand. Each may be
    // empty on an older runtime, and code that uses one tests it first.
    view2_ = query<wv2::ICoreWebView2_2>(view.get());
    view4_ = query<wv2::ICoreWebView2_4>(view.get());
    view_ = std::move(view);
    apply_settings();
    add_handlers();
    RZ_COM(view_.get(), AddScriptToExecuteOnDocumentCreated, kIpcScript,
           make_handler<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>([](HRESULT,
                                                                                                  LPCWSTR) {
             return S_OK;
           }).get());
    RZ_COM(controller, put_IsVisible, TRUE);
    // The window got its size before there was a controller, so the WM_SIZE of that time could not
    // place it; without this call the view would keep its initial bounds.
    fit_controller();
  }

  void apply_settings() {
    Com<wv2::ICoreWebView2Settings> settings;
    // Without a settings object the engine's defaults stay in force.
    if (FAILED(RZ_COM(view_.get(), get_Settings, settings.put())) || !settings) return;
    wv2::ICoreWebView2Settings* s = settings.get();
    RZ_COM(s, put_IsStatusBarEnabled, FALSE);
    RZ_COM(s, put_AreHostObjectsAllowed, FALSE);
    // The ipc bridge script posts through this channel; turned off, no page message would reach
    // on_web_message().
    RZ_COM(s, put_IsWebMessageEnabled, TRUE);
    if (setup_.locked_down) {
      RZ_COM(s, put_AreDevToolsEnabled, FALSE);
      RZ_COM(s, put_AreDefaultContextMenusEnabled, FALSE);
    }
  }

  void add_handlers() {
    wv2::ICoreWebView2* view = view_.get();
// Creates a handler, registers it and, only if that worked, stores a function that unregisters it
// by its token. The stored function takes the view as an argument and does not capture it, so
// removals_ holds no reference to the view.
#define RZ_LISTEN(event, handler_type, ...)                                                      \
  do {                                                                                           \
    auto handler = make_handler<wv2::handler_type>(__VA_ARGS__);                                 \
    Token token{};                                                                               \
    if (SUCCEEDED(RZ_COM(view, add_##event, handler.get(), &token)))                             \
      removals_.push_back([token](wv2::ICoreWebView2* v) { RZ_COM(v, remove_##event, token); }); \
  } while (false)
    RZ_LISTEN(NavigationStarting, ICoreWebView2NavigationStartingEventHandler,
              [this](wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationStartingEventArgs* args) {
                on_navigation_starting(args);
                return S_OK;
              });
    RZ_LISTEN(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler,
              [this](wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationCompletedEventArgs*) {
                pair_load_pending_ = false;  // later redirects are the page's own
                return S_OK;
              });
    RZ_LISTEN(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler,
              [this](wv2::ICoreWebView2*, wv2::ICoreWebView2NewWindowRequestedEventArgs* args) {
                on_new_window(args);
                return S_OK;
              });
    RZ_LISTEN(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler,
              [this](wv2::ICoreWebView2*, wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
                on_web_message(args);
                return S_OK;
              });
    RZ_LISTEN(ProcessFailed, ICoreWebView2ProcessFailedEventHandler,
              [this](wv2::ICoreWebView2*, wv2::ICoreWebView2ProcessFailedEventArgs* args) {
                on_process_failed(args);
                return S_OK;
              });
    RZ_LISTEN(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler,
              [](wv2::ICoreWebView2*, wv2::ICoreWebView2PermissionRequestedEventArgs* args) {
                // Camera, microphone, location, notifications, clipboard and the rest: never.
                if (args != nullptr) RZ_COM(args, put_State, wv2::COREWEBVIEW2_PERMISSION_STATE_DENY);
                return S_OK;
              });
    RZ_LISTEN(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler,
              [this](wv2::ICoreWebView2*, IUnknown*) {
                // The page's window.close() goes through the close guard, as the title bar's button.
                if (!closed_) events_.on_close_requested();
                return S_OK;
              });
#undef RZ_LISTEN
    // Downloads come from a later interface than the events above, so registration and removal are
    // written out: the removal queries that interface again from the base view.
    if (view4_) {
      wv2::ICoreWebView2_4* view4 = view4_.get();
      auto handler = make_handler<wv2::ICoreWebView2DownloadStartingEventHandler>(
          [this](wv2::ICoreWebView2*, wv2::ICoreWebView2DownloadStartingEventArgs* args) {
            on_download_starting(args);
            return S_OK;
          });
      Token token{};
      if (SUCCEEDED(RZ_COM(view4, add_DownloadStarting, handler.get(), &token))) {
        removals_.push_back([token](wv2::ICoreWebView2* v) {
          if (auto v4 = query<wv2::ICoreWebView2_4>(v)) RZ_COM(v4.get(), remove_DownloadStarting, token);
        });
      }
    }
    add_certificate_handler();
  }

  // Development and test builds only: a release build never accepts a certificate beyond the
  // system's trust.
  void add_certificate_handler() {
    // Three conditions must hold before the handler is attached: not a release build with a CA
    // file named, an engine that reports certificate errors, and a usable check. Otherwise the
    // engine deals with certificate errors by itself.
    if (build::is_release_build() || options_.extra_ca_file.empty()) return;
    view14_ = query<wv2::ICoreWebView2_14>(view_.get());
    if (!view14_) return;
    extra_ca_ = std::make_unique<ExtraCaCheck>(options_.extra_ca_file);
    if (!extra_ca_->usable()) return;
    auto handler = make_handler<wv2::ICoreWebView2ServerCertificateErrorDetectedEventHandler>(
        [this](wv2::ICoreWebView2*, wv2::ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) {
          on_certificate_error(args);
          return S_OK;
        });
    Token token{};
    if (SUCCEEDED(RZ_COM(view14_.get(), add_ServerCertificateErrorDetected, handler.get(), &token))) {
      removals_.push_back([token](wv2::ICoreWebView2* v) {
        if (auto v14 = query<wv2::ICoreWebView2_14>(v))
          RZ_COM(v14.get(), remove_ServerCertificateErrorDetected, token);
      });
    }
  }

  void remove_handlers() {
    if (view_) {
      // The removals need the live view, which is why close() calls this before it resets view_.
      // With no view there is nothing registered, and the list is simply cleared.
      for (auto& remove : removals_) remove(view_.get());
    }
    removals_.clear();
  }

  void on_navigation_starting(wv2::ICoreWebView2NavigationStartingEventArgs* args) {
    if (args == nullptr) return;
    LPWSTR uri = nullptr;
    BOOL user = FALSE;
    BOOL redirect = FALSE;
    // A navigation whose target cannot be read cannot be judged, so it is cancelled.
    if (FAILED(RZ_COM(args, get_Uri, &uri))) {
      RZ_COM(args, put_Cancel, TRUE);
      return;
    }
    // The two results are not checked: if a call fails, its flag keeps the FALSE it started with,
    // and the navigation counts as not clicked or not redirected.
    RZ_COM(args, get_IsUserInitiated, &user);
    RZ_COM(args, get_IsRedirected, &redirect);
    PageNavigation navigation;
    navigation.url = take(uri);
    navigation.user_clicked = user != FALSE;
    navigation.redirect = redirect != FALSE;
    bool header_on_request = false;
    Com<wv2::ICoreWebView2HttpRequestHeaders> headers;
    // Asks the request itself first. For a paired load the first request contains the header; on
    // its redirect the headers may not show it, and then pair_load_pending_, set by navigate() and
    // cleared on completion, gives the answer.
    if (SUCCEEDED(RZ_COM(args, get_RequestHeaders, headers.put())) && headers) {
      BOOL contains = FALSE;
      const std::wstring name = widen(kPairHeader);
      header_on_request =
          SUCCEEDED(RZ_COM(headers.get(), Contains, name.c_str(), &contains)) && contains != FALSE;
    }
    // The engine carries a request's extra headers onto its redirects.
    navigation.carries_pair_header = header_on_request || (navigation.redirect && pair_load_pending_);
    // Only the window's own document raises this event, so a document the rule keeps out is
    // stopped here, before its request is sent.
    switch (events_.on_navigation(navigation)) {
      case NavigationChoice::kLoad:
        // A navigation the rule allows still has to pass the main document check; either one can
        // stop it.
        if (!events_.on_main_document(navigation.url)) RZ_COM(args, put_Cancel, TRUE);
        break;
      case NavigationChoice::kIgnore:
        RZ_COM(args, put_Cancel, TRUE);
        break;
      case NavigationChoice::kOpenInBrowser:
        RZ_COM(args, put_Cancel, TRUE);
        open_in_browser(navigation.url);
        break;
      case NavigationChoice::kLoadAfresh:
        RZ_COM(args, put_Cancel, TRUE);
        // Cancelled and started again without the header, from the loop and not from inside the
        // engine's event. The url is copied into the task, since the event's arguments end with
        // the callback.
        post([this, url = navigation.url] {
          if (!closed_) navigate(url, std::nullopt);
        });
        break;
    }
  }

  void on_new_window(wv2::ICoreWebView2NewWindowRequestedEventArgs* args) {
    if (args == nullptr) return;
    // Handled, with no new window given: the engine opens no popup.
    RZ_COM(args, put_Handled, TRUE);
    LPWSTR uri = nullptr;
    BOOL user = FALSE;
    // The event is already marked as handled, so an unreadable target simply opens nothing.
    if (FAILED(RZ_COM(args, get_Uri, &uri))) return;
    RZ_COM(args, get_IsUserInitiated, &user);
    PageNavigation navigation;
    navigation.url = take(uri);
    navigation.user_clicked = user != FALSE;
    navigation.new_window = true;
    switch (events_.on_navigation(navigation)) {
      case NavigationChoice::kLoad:
      case NavigationChoice::kLoadAfresh:
        // What would have been a popup loads in this window, so both load choices lead to the same
        // plain navigation. It arrives at on_navigation_starting() as a new request and is judged
        // there again.
        post([this, url = navigation.url] {
          if (!closed_) navigate(url, std::nullopt);
        });
        break;
      case NavigationChoice::kOpenInBrowser:
        open_in_browser(navigation.url);
        break;
      case NavigationChoice::kIgnore:
        break;
    }
  }

  // The address of the top-level document, or empty when there is no view or the engine cannot
  // say.
  std::string current_source() const {
    LPWSTR source = nullptr;
    if (!view_ || FAILED(RZ_COM(view_.get(), get_Source, &source))) return {};
    return take(source);
  }

  void on_web_message(wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
    if (args == nullptr || closed_) return;
    LPWSTR text = nullptr;
    // A message that is not a string is refused by the engine here, and ignored.
    if (FAILED(RZ_COM(args, TryGetWebMessageAsString, &text)) || text == nullptr) return;
    const std::string message = take(text);
    LPWSTR source = nullptr;
    if (FAILED(RZ_COM(args, get_Source, &source))) return;
    const std::string from = take(source);
    // Only the top-level document's origin speaks for the window.
    const std::string page = current_source();
    // The sender's origin must exist and equal the page's. The test for an empty origin is needed
    // because two addresses without one would compare equal. A frame from another site is dropped
    // here even if it reaches the message channel directly.
    if (from.empty() || url_origin(from).empty() || url_origin(from) != url_origin(page)) return;
    events_.on_page_message(message, from);
  }

  void on_process_failed(wv2::ICoreWebView2ProcessFailedEventArgs* args) {
    if (args == nullptr || closed_) return;
    wv2::COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    if (FAILED(RZ_COM(args, get_ProcessFailedKind, &kind))) return;
    // Read now and captured by value, so the report names the page that was shown at the time of
    // the failure even if the view has moved on when the task runs.
    const std::string page = current_source();
    switch (kind) {
      case wv2::COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      case wv2::COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
        post([this, page] {
          if (!closed_) events_.on_content_ended(page);
        });
        break;
      case wv2::COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        // The whole engine is gone and this controller with it: no reload can help, so it counts as
        // the second failure at once, and the launcher starts a new window process.
        post([this, page] {
          if (!closed_) events_.on_content_ended(page);
          // Tested again because the first call may have closed the window.
          if (!closed_) events_.on_content_ended(page);
        });
        break;
      default:
        break;  // a frame's, the GPU's or a helper's process: the engine starts it again itself
    }
  }

  void on_download_starting(wv2::ICoreWebView2DownloadStartingEventArgs* args) {
    if (args == nullptr) return;
    Com<wv2::ICoreWebView2DownloadOperation> operation;
    LPWSTR uri = nullptr;
    // The conditions run in order and stop at the first failure: an open window, a readable
    // operation and address, then the window logic's consent. Anything else cancels the download.
    if (closed_ || FAILED(RZ_COM(args, get_DownloadOperation, operation.put())) || !operation ||
        FAILED(RZ_COM(operation.get(), get_Uri, &uri)) || !events_.on_download(take(uri))) {
      RZ_COM(args, put_Cancel, TRUE);
      return;
    }
    LPWSTR suggested = nullptr;
    std::filesystem::path name;
    if (SUCCEEDED(RZ_COM(args, get_ResultFilePath, &suggested)) && suggested != nullptr) {
      // Only the last part of the engine's path is kept; the folder comes from the save dialog.
      name = std::filesystem::path(suggested).filename();
    }
    if (suggested != nullptr) CoTaskMemFree(suggested);
    Com<wv2::ICoreWebView2Deferral> deferral;
    // The deferral lets this handler return while the download waits for the user. Without one the
    // engine would go on as soon as the callback ended, so the download is cancelled.
    if (FAILED(RZ_COM(args, GetDeferral, deferral.put())) || !deferral) {
      RZ_COM(args, put_Cancel, TRUE);
      return;
    }
    // The engine's own download bar stays hidden: the user chooses in the save dialog, or nothing
    // is written.
    RZ_COM(args, put_Handled, TRUE);
    // The task is a std::function, which must be copyable, so it captures raw pointers with a
    // reference added for each. When it runs it adopts them into Com objects, and their
    // destructors balance these two AddRefs.
    RZ_COM(args, AddRef);
    wv2::ICoreWebView2DownloadStartingEventArgs* held = args;
    auto* waiting = deferral.get();
    RZ_COM(waiting, AddRef);
    // The dialog has a message loop of its own, so it is opened from the window's loop and not
    // inside the engine's event.
    post([this, held, waiting, name] {
      Com<wv2::ICoreWebView2DownloadStartingEventArgs> download(held);
      Com<wv2::ICoreWebView2Deferral> later(waiting);
      const std::optional<std::wstring> target = closed_ ? std::nullopt : choose_save_path(name);
      if (target) {
        RZ_COM(download.get(), put_ResultFilePath, target->c_str());
      } else {
        RZ_COM(download.get(), put_Cancel, TRUE);
      }
      // Comes last on both paths: the engine reads the chosen path or the cancellation once the
      // deferral completes, and until then the download stays on hold.
      RZ_COM(later.get(), Complete);
    });
  }

  // The save dialog, starting in the user's Downloads folder.
  std::optional<std::wstring> choose_save_path(const std::filesystem::path& name) {
    // The dialog reads its initial name from this buffer and writes the chosen path back into it.
    // The suggestion is copied only if shorter than the buffer, so a terminating zero remains.
    std::wstring file(32768, L'\0');
    const std::wstring suggested = name.wstring();
    if (suggested.size() < file.size()) std::copy(suggested.begin(), suggested.end(), file.begin());
    const std::wstring folder = downloads_folder().wstring();
    const std::wstring title = widen(options_.title);
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = hwnd_;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    dialog.lpstrTitle = title.c_str();
    // Asks before replacing a file, and restores the process's current directory, which the dialog
    // could otherwise change.
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
    // False for a cancelled dialog as well as for an error; both mean that no target was chosen.
    if (!GetSaveFileNameW(&dialog)) return std::nullopt;
    // Cuts the zeros after the path; otherwise the string would keep its full 32768 characters.
    file.resize(wcslen(file.c_str()));
    return file;
  }

  void on_certificate_error(wv2::ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) {
    if (args == nullptr) return;
    // Starts as refused; a missing check, address, certificate or PEM text leaves it so, and the
    // request is cancelled.
    bool accepted = false;
    LPWSTR uri = nullptr;
    Com<wv2::ICoreWebView2Certificate> certificate;
    LPWSTR pem = nullptr;
    if (extra_ca_ && SUCCEEDED(RZ_COM(args, get_RequestUri, &uri)) &&
        SUCCEEDED(RZ_COM(args, get_ServerCertificate, certificate.put())) && certificate &&
        SUCCEEDED(RZ_COM(certificate.get(), ToPemEncoding, &pem))) {
      // The exchange sets uri to null as take() frees it, so the cleanup below does not free it
      // twice. That cleanup is for the case where the address was read but a later step failed.
      accepted = extra_ca_->accepts(take(pem), url_host(take(std::exchange(uri, nullptr))));
    }
    if (uri != nullptr) CoTaskMemFree(uri);
    RZ_COM(args, put_Action,
           accepted ? wv2::COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW
                    : wv2::COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL);
  }

  // The outer size for an inner size in logical pixels, at the window's DPI.
  void resize_to_inner(int width, int height) {
    const UINT dpi = GetDpiForWindow(hwnd_);
    // A width of 1000 at 144 DPI becomes 1000 * 144 / 96 = 1500 physical pixels.
    RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
              MulDiv(height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
    AdjustWindowRectExForDpi(&rect, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
    // The adjustment moves the edges outward and can make left and top negative, so the size is
    // taken as a difference. The position and stacking order stay as they are.
    SetWindowPos(hwnd_, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void fit_controller() {
    // WM_SIZE already arrives while the window is being made, before the controller exists.
    if (!controller_) return;
    RECT client{};
    GetClientRect(hwnd_, &client);
    RZ_COM(controller_.get(), put_Bounds, client);
  }

  // Runs on the window's thread for messages after WM_NCCREATE. Cases that return 0 are finished
  // here; the others fall through to the default procedure.
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_SIZE:
        fit_controller();
        return 0;
      case WM_MOVE:
      case WM_MOVING:
        // The engine places its own popups, such as drop-down lists, by screen position and has to
        // be told when the window moves.
        if (controller_) RZ_COM(controller_.get(), NotifyParentWindowPositionChanged);
        break;
      case WM_DPICHANGED: {
        // Windows proposes a rectangle that keeps the window's apparent size on the new monitor;
        // it is already in physical pixels and is used unscaled.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        fit_controller();
        return 0;
      }
      case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        const UINT dpi = GetDpiForWindow(hwnd_);
        // The minimum is given as an inner size in logical pixels, while Windows wants the outer
        // size in physical ones, so it is converted as in resize_to_inner(), at the current DPI
        // each time.
        RECT rect{0, 0, MulDiv(options_.min_width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
                  MulDiv(options_.min_height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
        AdjustWindowRectExForDpi(&rect, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
        info->ptMinTrackSize.x = rect.right - rect.left;
        info->ptMinTrackSize.y = rect.bottom - rect.top;
        return 0;
      }
      case WM_CLOSE:
        // The logic decides; close() destroys the window.
        if (!closed_ && !creating_) events_.on_close_requested();
        return 0;
      case WM_TIMER:
        if (wparam == kCreateTimeoutTimer) {
          KillTimer(hwnd_, wparam);
          create_error_ = "the engine did not answer";
          creating_ = false;
          return 0;
        }
        // Windows timers repeat, so the timer is killed on its first tick. The task is moved out
        // and its entry erased before it runs, because the task may call post_after() or close(),
        // which change timers_. An id without an entry is ignored.
        if (auto timer = timers_.find(wparam); timer != timers_.end()) {
          KillTimer(hwnd_, wparam);
          auto task = std::move(timer->second);
          timers_.erase(timer);
          if (!closed_) task();
        }
        return 0;
      case kRunTaskMessage: {
        // Takes back the ownership given away in post(), so the task is deleted whether it runs,
        // is skipped because the window has closed, or throws.
        std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
        if (!closed_) (*task)();
        return 0;
      }
      case WM_DESTROY:
        // From here on post() finds no target and window_proc no longer matches this window, so
        // its remaining messages get default handling.
        task_window_ = nullptr;
        hwnd_ = nullptr;
        return 0;
      default:
        break;
    }
    return DefWindowProcW(hwnd_, message, wparam, lparam);
  }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // Binds the object to the window handle. hwnd_ is set here because messages sent during
    // creation reach handle() before CreateWindowExW has returned it.
    if (message == WM_NCCREATE) {
      auto* self = static_cast<WebView2Window*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
      self->hwnd_ = hwnd;
      self->task_window_ = hwnd;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<WebView2Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // True for the few messages that come before WM_NCCREATE, such as the first WM_GETMINMAXINFO,
    // and for those after WM_DESTROY. Neither may reach the object.
    if (self == nullptr || self->hwnd_ != hwnd) {
      // Tasks still queued for a window that is gone are deleted without running.
      if (message == kRunTaskMessage) delete reinterpret_cast<std::function<void()>*>(lparam);
      return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    return self->handle(message, wparam, lparam);
  }

  WebWindowEvents& events_;
  WebView2Setup setup_;
  WebWindowOptions options_;
  HWND hwnd_ = nullptr;
  std::atomic<HWND> task_window_{nullptr};  // where post() sends tasks from any thread
  HMODULE loader_ = nullptr;                // kept loaded while the engine lives
  bool com_ready_ = false;
  // True from construction until on_controller(), an error or the timeout; it keeps the loop in
  // create() running and blocks WM_CLOSE.
  bool creating_ = true;
  // Set when create() has given up; the two completion callbacks then return without touching the
  // window's state.
  bool abandoned_ = false;
  std::string create_error_;
  Com<wv2::ICoreWebView2Environment> environment_;
  Com<wv2::ICoreWebView2Environment2> environment2_;
  Com<wv2::ICoreWebView2Controller> controller_;
  Com<wv2::ICoreWebView2Controller2> controller2_;
  Com<wv2::ICoreWebView2> view_;
  Com<wv2::ICoreWebView2_2> view2_;
  Com<wv2::ICoreWebView2_4> view4_;
  Com<wv2::ICoreWebView2_14> view14_;
  std::unique_ptr<ExtraCaCheck> extra_ca_;
  // One unregister function for each handler that was successfully added, run by
  // remove_handlers().
  std::vector<std::function<void(wv2::ICoreWebView2*)>> removals_;
  std::map<UINT_PTR, std::function<void()>> timers_;
  // Counts upward and is not reset, so a late WM_TIMER of a finished timer cannot hit a newer
  // task.
  UINT_PTR next_timer_ = kFirstTaskTimer;
  bool pair_load_pending_ = false;  // a load with the pairing header has not completed yet
  bool closed_ = false;
};

}  // namespace

WebView2Probe probe_webview2(const std::filesystem::path& loader) {
  // A bare name would be searched for; only the file meant is loaded.
  if (!loader.is_absolute()) return WebView2Probe::kNoLoader;
  const HMODULE library = load_loader(loader);
  if (library == nullptr) return WebView2Probe::kNoLoader;
  // Tells four states apart: the loader cannot be loaded, it lacks the export, no runtime is
  // installed, or one is. No window or environment is created, so this can run before either
  // exists.
  const auto get_version = reinterpret_cast<wv2::GetAvailableBrowserVersionStringFn>(
      reinterpret_cast<void*>(GetProcAddress(library, "GetAvailableCoreWebView2BrowserVersionString")));
  WebView2Probe probe = WebView2Probe::kNoExport;
  if (get_version != nullptr) {
    LPWSTR version = nullptr;
    // No folder: the runtime installed for the machine or the user, as the embedding uses.
    const HRESULT result = get_version(nullptr, &version);
    // The version string is examined before it is freed. A call that succeeds with a null or empty
    // version still counts as no runtime.
    const bool found = SUCCEEDED(result) && version != nullptr && version[0] != L'\0';
    if (version != nullptr) CoTaskMemFree(version);
    probe = found ? WebView2Probe::kRuntime : WebView2Probe::kNoRuntime;
  }
  // The loader was needed just for this question; a window loads it again and keeps its own
  // handle.
  FreeLibrary(library);
  return probe;
}

WebView2Setup default_webview2_setup() {
  WebView2Setup setup;
  // Release builds switch off the developer tools and the default context menus. open_in_browser
  // stays unset, so links go to the shell.
  setup.locked_down = build::is_release_build();
  return setup;
}

// The setup is stored in the creation function and copied into each window, so one backend can
// make several.
WebWindowBackend webview2_backend(WebView2Setup setup) {
  WebWindowBackend backend;
  backend.engine_available = &engine_beside_executable;
  backend.create = [setup = std::move(setup)](const WebWindowOptions& options,
                                              WebWindowEvents& events) -> Result<std::unique_ptr<WebWindow>> {
    auto window = std::make_unique<WebView2Window>(options, events, setup);
    // On failure the half-made window is destroyed here, and its destructor closes whatever
    // create() had already opened.
    if (auto made = window->create(); !made) return tl::unexpected(made.error());
    std::unique_ptr<WebWindow> out = std::move(window);
    return out;
  };
  return backend;
}

// The Windows side of the toolkit functions that shared code calls: this backend with its default
// setup.
WebWindowBackend toolkit_backend() { return webview2_backend(); }

// Has nothing to install on Windows.
void install_toolkit_dialogs() {}

// Windows needs no display connection to be opened first, so there is no problem to report.
std::optional<std::string> toolkit_display_problem() { return std::nullopt; }

}  // namespace rz::ui
