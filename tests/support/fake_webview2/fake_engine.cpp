// The fake engine: the loader's two exports, the engine's objects and what they do, the HTTP side of
// a navigation (WinHTTP) and the control channel of the tests.
#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers, which must come first.
#include <windows.h>
// After <windows.h>, which they need.
#include <wincrypt.h>
#include <winhttp.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_vtables.hpp"

namespace fake {
namespace {

// Answered both by the loader's version export and by the environment object, so the two agree.
constexpr wchar_t kVersion[] = L"130.0.2849.80";
// Wakes window_proc to drain Engine::tasks. The message carries no payload, so it does not matter
// which message runs which task.
constexpr UINT kRunTasks = WM_APP + 17;

// A request of a navigation: what the GET carries and how it came about.
struct Request {
  std::wstring uri;
  // Navigate, Reload and redirect hops leave this at GET; a navigation from a web resource request
  // takes the method of that request.
  std::wstring method = L"GET";
  std::vector<std::pair<std::wstring, std::wstring>> headers;
  // Set by the control command `navigate` and inherited by redirect hops; navigations started
  // through the web view's own methods leave it false.
  bool user = false;
  bool redirect = false;
  // Drawn by start_navigation from 1 upwards and kept across redirects, so a whole redirect chain
  // is one navigation. A download's request keeps 0, which no navigation has.
  UINT64 id = 0;
};

// The state of the one fake engine in the process. Separate mutexes guard the log, the task queue
// and the HTTP session, which worker threads and the control thread reach as well. None of them is
// held while a task or an event handler runs, so both are free to log, post and fetch.
struct Engine {
  std::mutex log_mutex;
  std::vector<std::string> log;

  // Set together with the window by start_engine. The thread that creates the window is the one
  // whose message loop runs the tasks.
  DWORD ui_thread = 0;
  HWND window = nullptr;
  std::mutex task_mutex;
  std::deque<std::function<void()>> tasks;

  // Objects of the engine's thread only.
  Object* webview = nullptr;  // one reference held here, once a controller exists
  // JSON text handed to the ExecuteScript completions until the control command `script-result`
  // replaces it; no script is run to get it.
  std::string script_result = "null";
  std::set<std::wstring> allowed_servers;  // host:port whose certificate error a handler allowed
  std::wstring language;
  // Starts at 1 because 0 in current_navigation stands for no navigation.
  UINT64 next_navigation = 1;
  UINT64 current_navigation = 0;  // the top-level navigation under way, 0 when none
  int next_script = 1;

  std::mutex session_mutex;
  HINTERNET session = nullptr;
};

// The static local is initialised once even when several threads make the first call together.
Engine& engine() {
  // Never destroyed: worker threads may still log while the process ends.
  static Engine* e = new Engine;
  return *e;
}

bool on_engine_thread() { return GetCurrentThreadId() == engine().ui_thread; }

// Runs `task` on the engine's thread, from its message loop.
void post(std::function<void()> task) {
  // The task is queued first and the window woken second, with the lock already released. If the
  // wake-up fails the task stays in the queue and runs with the next message that gets through,
  // because window_proc empties the whole queue each time.
  Engine& e = engine();
  {
    const std::lock_guard<std::mutex> lock(e.task_mutex);
    e.tasks.push_back(std::move(task));
  }
  if (e.window == nullptr || !PostMessageW(e.window, kRunTasks, 0, 0))
    log_line("fake: a task could not be posted");
}

// One message drains the queue, including tasks that a running task adds, so a later message may
// find nothing left and return at once.
LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != kRunTasks) return DefWindowProcW(window, message, wparam, lparam);
  Engine& e = engine();
  while (true) {
    std::function<void()> task;
    {
      // The lock covers just the removal. task() has to run without it, since it may call post,
      // which takes the same non-recursive mutex. Taking the task out before it runs also lets a
      // nested message loop inside a handler go on with the next task instead of repeating this
      // one.
      const std::lock_guard<std::mutex> lock(e.task_mutex);
      if (e.tasks.empty()) break;
      task = std::move(e.tasks.front());
      e.tasks.pop_front();
    }
    task();
  }
  return 0;
}

// Looks the module up by the address of window_proc, so the window class belongs to the module
// holding this code and not to the executable that loaded it. With UNCHANGED_REFCOUNT no reference
// is taken, so the handle must not be freed.
HMODULE this_module() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&window_proc), &module);
  return module;
}

// An empty result stands for an unset variable, an empty one and one too long for the buffer. For
// a value that does not fit, GetEnvironmentVariableW returns the size needed, terminator included,
// so 511 characters is the longest value returned.
std::wstring env(const wchar_t* name) {
  wchar_t value[512];
  const DWORD length = GetEnvironmentVariableW(name, value, 512);
  return length > 0 && length < 512 ? std::wstring(value, length) : std::wstring();
}

// ---- the control channel -------------------------------------------------------------------------

std::string run_command(const std::string& line);

// send may take fewer bytes than it was offered, so the loop goes on from `sent`. After an error
// the rest is dropped without a report. The TLS probe sends its binary tokens through here too,
// which works because the length comes from the string and not from a terminator.
void send_text(SOCKET s, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const int n = send(s, text.data() + sent, static_cast<int>(text.size() - sent), 0);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// Greets the test with the process id and then answers line by line. The next line is not looked
// at until the reply to the last one was sent, so replies come in the order of the commands. A
// closed or failed connection ends the loop.
void serve_control(SOCKET s) {
  send_text(s, "hello " + std::to_string(GetCurrentProcessId()) + "\n");
  std::string pending;
  char buffer[4096];
  while (true) {
    // recv returns whatever has arrived, which may be part of a line or several lines. With "log
    // 3\nclose\n" in `pending`, this pass takes "log 3" and the next finds "close" without another
    // recv.
    const std::size_t end = pending.find('\n');
    if (end == std::string::npos) {
      const int n = recv(s, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string reply;
    // The log is answered on this thread and not posted, so a test can still read it while the
    // engine's thread is busy or blocked.
    if (line.rfind("log", 0) == 0) {
      // The number starts at index 4, after "log ". "log 12" answers from entry 12 on, a bare
      // "log" from 0, and a start at or past the end gives "ok 0". A test can thus ask for what is
      // new by sending the count it already has.
      const std::size_t from = line.size() > 4 ? std::strtoul(line.c_str() + 4, nullptr, 10) : 0;
      Engine& e = engine();
      const std::lock_guard<std::mutex> lock(e.log_mutex);
      const std::size_t count = from < e.log.size() ? e.log.size() - from : 0;
      reply = "ok " + std::to_string(count) + "\n";
      for (std::size_t i = from; i < e.log.size(); ++i) reply += e.log[i] + "\n";
    } else {
      // The promise is shared with the task because the wait below may give up first. A command
      // that runs after the 25 seconds still sets a live promise, and its answer is simply not
      // read.
      auto answer = std::make_shared<std::promise<std::string>>();
      std::future<std::string> result = answer->get_future();
      post([answer, line] { answer->set_value(run_command(line)); });
      reply = result.wait_for(std::chrono::seconds(25)) == std::future_status::ready
                  ? result.get() + "\n"
                  : std::string("error the engine's thread did not run the command\n");
    }
    send_text(s, reply);
  }
  closesocket(s);
}

std::mutex control_mutex;
std::wstring control_target;  // the port connected to
// Atomic because the detached control thread clears it without the mutex. Once cleared, the next
// start_control may connect again, even to the same port.
std::atomic<bool> control_alive{false};

// Connects to the test's port, when the environment names one and it is not connected already.
void start_control() {
  std::wstring value = env(L"RZ_FAKE_WEBVIEW2_CONTROL");
  if (value.empty()) return;
  {
    const std::lock_guard<std::mutex> lock(control_mutex);
    // start_engine comes here for each environment that is created, so a live connection to the
    // same target must be left alone.
    if (control_alive && control_target == value) return;
    control_target = value;
  }
  // Just the text after the last colon counts: "localhost:5000" and "5000" both give port 5000.
  // The host part is ignored, since the connection goes to the loopback address in either case.
  const std::size_t colon = value.rfind(L':');
  const int port = std::wcstol(value.c_str() + (colon == std::wstring::npos ? 0 : colon + 1), nullptr, 10);
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s == INVALID_SOCKET || connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    log_line("fake: the control port " + utf8(value) + " does not answer");
    if (s != INVALID_SOCKET) closesocket(s);
    return;
  }
  control_alive = true;
  std::thread([s] {
    serve_control(s);
    control_alive = false;
  }).detach();
}

// Makes the engine's thread the calling one: its message-only window runs the posted tasks.
HRESULT start_engine() {
  // The first successful call binds the engine to the calling thread. Later calls do not create
  // anything: on that thread they look after the control channel again, and on another they fail
  // with RPC_E_WRONG_THREAD.
  Engine& e = engine();
  if (e.window != nullptr) {
    if (!on_engine_thread()) return RPC_E_WRONG_THREAD;
    start_control();
    return S_OK;
  }
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = window_proc;
  cls.hInstance = this_module();
  cls.lpszClassName = L"RzFakeWebEngineTasks";
  RegisterClassExW(&cls);
  // Messages for this window are delivered by the loop of the thread that creates it. If that
  // thread does not pump messages, no posted task runs: no completion handler, no navigation and
  // no control command except `log`.
  e.window = CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance,
                             nullptr);
  if (e.window == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  e.ui_thread = GetCurrentThreadId();
  // The window must exist before the control channel opens, because a command may arrive at once
  // and is posted to that window.
  start_control();
  return S_OK;
}

// ---- events --------------------------------------------------------------------------------------

using Invoke = HRESULT (*)(IUnknown*, IUnknown*, IUnknown*);

// Handler interfaces differ by event, but their Invoke wrappers share one shape, so raise can
// treat them alike. A new event needs its entry here before raise can deliver it.
Invoke invoker(const std::string& event) {
  if (event == "NavigationStarting") return call_ICoreWebView2NavigationStartingEventHandler_Invoke;
  if (event == "NavigationCompleted") return call_ICoreWebView2NavigationCompletedEventHandler_Invoke;
  if (event == "NewWindowRequested") return call_ICoreWebView2NewWindowRequestedEventHandler_Invoke;
  if (event == "WebMessageReceived") return call_ICoreWebView2WebMessageReceivedEventHandler_Invoke;
  if (event == "ProcessFailed") return call_ICoreWebView2ProcessFailedEventHandler_Invoke;
  if (event == "PermissionRequested") return call_ICoreWebView2PermissionRequestedEventHandler_Invoke;
  if (event == "WindowCloseRequested") return call_ICoreWebView2WindowCloseRequestedEventHandler_Invoke;
  if (event == "DownloadStarting") return call_ICoreWebView2DownloadStartingEventHandler_Invoke;
  if (event == "ServerCertificateErrorDetected") {
    return call_ICoreWebView2ServerCertificateErrorDetectedEventHandler_Invoke;
  }
  return nullptr;
}

// A deferral of `args` is done: once none is open, the event's continuation runs.
void settle(Object* args) {
  // The count holds one for raise itself and one for each deferral taken. With a single deferral
  // it goes to 1 in raise, to 2 in deferral_for, back to 1 when the handlers have returned, and to
  // 0 when the deferral completes, which is when the event goes on.
  if (--args->open_deferrals > 0) return;
  // Moved into a local before the call, because the continuation ends by releasing `args` and must
  // not be stored in an object that it may destroy.
  std::function<void()> then = std::move(args->on_complete);
  args->on_complete = nullptr;
  if (then) then();
}

// Raises `event` of the web view: each handler, on this thread, with (web view, args); then, once
// every deferral taken is complete, `then`. Answers how many handlers there were.
std::size_t raise(const std::string& event, Object* args, std::function<void()> then) {
  Engine& e = engine();
  if (e.webview == nullptr) {
    log_line("fake: " + event + " has no web view to raise it on");
    return 0;
  }
  const auto list = e.webview->handlers[event];  // a handler may remove itself
  const Invoke invoke = invoker(event);
  if (args != nullptr) {
    // raise keeps its own reference until the continuation has run, so callers release `args`
    // right after raise, even with a deferral open. Counting itself as an open deferral keeps the
    // continuation from running while handlers are still being called.
    add_ref(args);
    ++args->open_deferrals;
    args->on_complete = [args, then = std::move(then)] {
      if (then) then();
      release(args);
    };
  }
  for (const auto& [token, handler] : list) {
    const HRESULT result =
        invoke(handler.get(), as_unknown(e.webview), args != nullptr ? as_unknown(args) : nullptr);
    // A failing handler is noted in the log and changes nothing else: the remaining handlers and
    // the continuation still run.
    if (FAILED(result)) log_line("fake: a " + event + " handler answered " + hresult_name(result));
  }
  if (args != nullptr) {
    // Gives up raise's own count. Without a deferral `then` runs here, before raise returns; with
    // one it runs later, from the message loop, so code after a raise must not count on the
    // outcome.
    settle(args);
  } else if (then) {
    then();
  }
  return list.size();
}

// The deferral holds a reference on `args` until it is completed, as the handler may keep it long
// after the event call. The object returned carries its creator's reference, which passes to the
// handler. While a deferral stays uncompleted the event's continuation does not run.
Object* deferral_for(Object* args) {
  ++args->open_deferrals;
  add_ref(args);
  Object* deferral = make_object(I_ICoreWebView2Deferral);
  deferral->on_complete = [args] {
    settle(args);
    release(args);
  };
  return deferral;
}

// The list is copied into the object, where the header methods below change it. navigate reads the
// object's list back after the handlers to learn which headers to send.
Object* headers_object(const std::vector<std::pair<std::wstring, std::wstring>>& headers) {
  Object* object = make_object(I_ICoreWebView2HttpRequestHeaders);
  object->headers = headers;
  return object;
}

// Sets an object property and drops the creator's reference: the holder keeps it alive.
void put_owned(Object* self, const wchar_t* name, Object* value) {
  put_property(self, name, as_unknown(value));
  release(value);
}

// ---- HTTP ----------------------------------------------------------------------------------------

struct Fetched {
  DWORD status = 0;
  std::wstring location;
  // -1 means that an HTTP answer came, whatever its status: a 404 is judged by after_fetch from
  // `status`, not here.
  int web_error = -1;  // COREWEBVIEW2_WEB_ERROR_STATUS when the request failed
  // The raw WinHTTP error, kept for the log line of the request.
  DWORD system_error = 0;
  int cert_error = -1;  // why the system does not trust the certificate, -1 when it does
  // Set by fetch as soon as a handshake fails for a reason tied to the certificate. It is
  // provisional: fetch_then looks at the certificate and may clear it again.
  bool untrusted = false;
  // The server's certificate when the system does not trust it.
  std::string pem;
  std::wstring subject, issuer;
  // Seconds since 1970, as unix_seconds gives them.
  double valid_from = 0, valid_to = 0;
  // Used by downloads; a navigation does not look at it.
  std::string body;
};

// Worker threads share this session and with it WinHTTP's cookies. The lock spans the test and the
// opening, so two workers cannot open one each. DeleteAllCookies sets the pointer to null, after
// which the next request opens a fresh session here.
HINTERNET session() {
  Engine& e = engine();
  const std::lock_guard<std::mutex> lock(e.session_mutex);
  if (e.session == nullptr) {
    e.session = WinHttpOpen(
        L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
        L"FakeEngine/130.0",
        WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    // In order: 10 seconds each to resolve and to connect, then 15 each to send and to receive.
    WinHttpSetTimeouts(e.session, 10000, 10000, 15000, 15000);
  }
  return e.session;
}

// A FILETIME counts steps of 100 ns since 1601, so dividing by 1e7 gives seconds, and 11644473600
// is the number of seconds from 1601 to 1970. A value of 116444736000000000 therefore gives 0.
double unix_seconds(const FILETIME& time) {
  ULARGE_INTEGER t;
  t.LowPart = time.dwLowDateTime;
  t.HighPart = time.dwHighDateTime;
  return static_cast<double>(t.QuadPart) / 1e7 - 11644473600.0;
}

// fetch takes certificate failures out before it asks here, unless untrusted servers are allowed;
// then they fall to the default like other unlisted errors.
int web_error_of(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT;
    case ERROR_WINHTTP_TIMEOUT:
      return COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE;
    default:
      return COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR;
  }
}

// Why the system does not trust `cert` for `host`, as the engine reports it, or -1 when it does.
int certificate_error(PCCERT_CONTEXT cert, const std::wstring& host) {
  // Works in two steps: the system builds a chain for the certificate, with the certificate's own
  // store as a source of intermediates, and the SSL policy then checks that chain for a server
  // called `host`. The answer combines both verdicts.
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // The null engine and the null time select the default chain engine and the current time.
  if (!CertGetCertificateChain(nullptr, cert, nullptr, cert->hCertStore, &para, 0, nullptr, &chain)) {
    return COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID;
  }
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  // The structure keeps this pointer and does not copy the text, so `host` has to live until the
  // policy call has returned.
  ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  const BOOL checked = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status);
  // Copied out because the chain is freed on the next line.
  const DWORD trust = chain->TrustStatus.dwErrorStatus;
  CertFreeCertificateChain(chain);
  // FALSE means that the check itself could not be made. A certificate that breaks the policy
  // still gives TRUE, with the reason in status.dwError.
  if (!checked) return COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID;
  // The chain's own verdict as well as the policy's: a root outside the system's store is untrusted.
  if (status.dwError == 0 && (trust & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) != 0) {
    return COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID;
  }
  // The root is tested before the dates. When the policy reports nothing but the chain is both
  // expired and without a trusted root, the answer is CERTIFICATE_IS_INVALID and not
  // CERTIFICATE_EXPIRED.
  if (status.dwError == 0 && (trust & CERT_TRUST_IS_NOT_TIME_VALID) != 0) {
    return COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED;
  }
  switch (status.dwError) {
    case 0:
      return -1;
    // The CERT_E_ constants are negative HRESULTs while dwError is unsigned, hence the casts in
    // the case labels.
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      return COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT;
    case static_cast<DWORD>(CERT_E_EXPIRED):
      return COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED;
    default:
      return COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID;
  }
}

void describe_certificate(PCCERT_CONTEXT cert, Fetched& out) {
  DWORD size = 0;
  // The first call, without a buffer, gives the size with the terminator. The second writes the
  // text and sets `size` to the length without it, so the resize below cuts off the trailing null
  // character.
  CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, CRYPT_STRING_BASE64HEADER, nullptr, &size);
  std::string pem(size, '\0');
  CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, CRYPT_STRING_BASE64HEADER, pem.data(),
                       &size);
  pem.resize(size);
  out.pem = pem;
  wchar_t name[256] = {};
  CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
  out.subject = name;
  CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr, name, 256);
  out.issuer = name;
  out.valid_from = unix_seconds(cert->pCertInfo->NotBefore);
  out.valid_to = unix_seconds(cert->pCertInfo->NotAfter);
}

// The whole request, on a worker thread. A server whose certificate the system does not trust is
// answered `untrusted` with its certificate, and no request reaches it, unless `allow_untrusted`.
Fetched fetch(const Request& request, bool allow_untrusted) {
  Fetched out;
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 beside a null pointer asks WinHttpCrackUrl for pointers into request.uri
  // instead of copies. Those pieces are not null-terminated, so the strings below are built from
  // pointer and length.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  // Schemes other than http and https end here, before a connection is opened.
  if (!WinHttpCrackUrl(request.uri.c_str(), 0, 0, &parts) ||
      (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
    out.web_error = COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR;
    return out;
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  // The query comes as extra info, apart from the path: "/a" and "?x=1" are joined to "/a?x=1" for
  // the request.
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";
  const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

  const HINTERNET connection = WinHttpConnect(session(), host.c_str(), parts.nPort, 0);
  // A failed connect and a failed open both leave `handle` null, so a single test below covers
  // them.
  const HINTERNET handle =
      connection == nullptr
          ? nullptr
          : WinHttpOpenRequest(connection, request.method.c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
                               WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
  if (handle == nullptr) {
    // Read before the connection is closed, since that call may replace the last error.
    out.web_error = web_error_of(GetLastError());
    if (connection != nullptr) WinHttpCloseHandle(connection);
    return out;
  }
  // Redirects are followed by after_fetch, which sends each hop through navigate. If WinHTTP
  // followed them itself, the NavigationStarting handlers would neither see nor be able to cancel
  // a hop.
  DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects);
  // Applies to a server that a certificate handler has allowed. The flags must be on the handle
  // before the request is sent, because the handshake happens during the send.
  if (allow_untrusted) {
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                  SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    WinHttpSetOption(handle, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
  }
  std::wstring head = L"Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n";
  const std::wstring language = engine().language.empty() ? L"en-US" : engine().language;
  head += L"Accept-Language: " + language + L"\r\n";
  for (const auto& [name, value] : request.headers) head += name + L": " + value + L"\r\n";
  // The length -1 tells WinHTTP that the text is null-terminated. ADD together with REPLACE
  // overwrites a header that is there and adds one that is not.
  WinHttpAddRequestHeaders(handle, head.c_str(), static_cast<DWORD>(-1),
                           WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);

  if (!WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(handle, nullptr)) {
    // Has to be the first call after the failure, as later ones may replace the error.
    const DWORD error = GetLastError();
    // Wine's WinHTTP answers an unknown authority with a secure channel error; the certificate
    // itself, from a handshake of the fake's own, then tells.
    const bool certificate =
        error == ERROR_WINHTTP_SECURE_FAILURE || error == ERROR_WINHTTP_SECURE_INVALID_CA ||
        error == ERROR_WINHTTP_SECURE_CHANNEL_ERROR || error == ERROR_WINHTTP_SECURE_CERT_CN_INVALID ||
        error == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID;
    out.system_error = error;
    // With `allow_untrusted` set, a certificate error is reported as an ordinary failure. That
    // keeps after_fetch from raising the certificate event again for a request that was already
    // allowed, which could otherwise go round without end.
    if (certificate && !allow_untrusted) {
      // The handshake failed on the certificate, before any byte of the request went out.
      out.untrusted = true;
      out.web_error = COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID;
      PCCERT_CONTEXT cert = nullptr;
      DWORD cert_size = sizeof cert;
      // If WinHTTP has no certificate to give, `pem` stays empty and cert_error stays -1. The
      // empty `pem` tells fetch_then to run probe_certificate.
      if (WinHttpQueryOption(handle, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &cert_size) &&
          cert != nullptr) {
        describe_certificate(cert, out);
        out.cert_error = certificate_error(cert, host);
        CertFreeCertificateContext(cert);
      }
    } else {
      out.web_error = web_error_of(error);
    }
    WinHttpCloseHandle(handle);
    WinHttpCloseHandle(connection);
    return out;
  }
  DWORD status = 0;
  DWORD size = sizeof status;
  WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  out.status = status;
  wchar_t location[2048];
  size = sizeof location;
  // A Location that does not fit into 2048 characters makes the query fail and leaves `location`
  // empty, and after_fetch then does not treat the answer as a redirect. On success `size` is in
  // bytes without the terminator, hence the division.
  if (WinHttpQueryHeaders(handle, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, location, &size,
                          WINHTTP_NO_HEADER_INDEX)) {
    out.location.assign(location, size / sizeof(wchar_t));
  }
  // The limit is 64 MiB, or 67108864 bytes, and is tested before each chunk, so the body can pass
  // it by up to one chunk. No available data or a failed read ends the loop, and what has arrived
  // is kept.
  while (out.body.size() < (64u << 20)) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(handle, &available) || available == 0) break;
    std::string chunk(available, '\0');
    DWORD read = 0;
    if (!WinHttpReadData(handle, chunk.data(), available, &read) || read == 0) break;
    out.body.append(chunk.data(), read);
  }
  WinHttpCloseHandle(handle);
  WinHttpCloseHandle(connection);
  return out;
}

// The certificate of an https server, from a handshake of its own that sends no request: WinHTTP
// keeps no certificate of a failed handshake.
bool probe_certificate(const std::wstring& host, INTERNET_PORT port, Fetched& out);

// nPort holds the scheme's default when the URI names no port, so an https URI for shop.test gives
// "shop.test:443" with or without the port written out. The same key is used to store an allowed
// server and to look it up.
std::wstring server_of(const std::wstring& uri) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(uri.c_str(), 0, 0, &parts)) return {};
  return std::wstring(parts.lpszHostName, parts.dwHostNameLength) + L":" + std::to_wstring(parts.nPort);
}

// Turns a Location into a full URI. With the base path /a/b, the location "/x" replaces the whole
// path and gives /x on the same server, while "c" replaces the last segment and gives /a/c. A
// location that contains "://" is taken as it stands.
std::wstring resolve(const std::wstring& base, const std::wstring& location) {
  if (location.find(L"://") != std::wstring::npos) return location;
  const std::size_t scheme = base.find(L"://");
  const std::size_t path = scheme == std::wstring::npos ? std::wstring::npos : base.find(L'/', scheme + 3);
  const std::wstring origin = path == std::wstring::npos ? base : base.substr(0, path);
  if (!location.empty() && location[0] == L'/') return origin + location;
  const std::size_t last = base.rfind(L'/');
  // The slashes of "://" end at scheme + 2, so a last slash beyond that belongs to the path. A
  // base of just scheme and host has none, and the location is then put after the origin and a
  // slash.
  return (last != std::wstring::npos && last > scheme + 2 ? base.substr(0, last + 1) : origin + L"/") +
         location;
}

std::string header_list(const std::vector<std::pair<std::wstring, std::wstring>>& headers) {
  std::string out = "[";
  for (const auto& [name, value] : headers) {
    // The text already holds the opening bracket, so a size above 1 means that an entry came
    // before.
    if (out.size() > 1) out += ",";
    out += json_string(utf8(name) + ": " + utf8(value));
  }
  return out + "]";
}

// Runs `fetch` on a worker thread and `then` with its result on the engine's thread.
void fetch_then(Request request, bool allow_untrusted, std::function<void(const Fetched&)> then) {
  // The thread is detached and outlives this call, so the closure owns its own copies of the
  // request and of `then`.
  std::thread([request = std::move(request), allow_untrusted, then = std::move(then)] {
    // std::function needs a copyable closure. Sharing the result makes the posted task cheap to
    // copy, where capturing it by value would copy the whole body.
    auto result = std::make_shared<Fetched>(fetch(request, allow_untrusted));
    if (result->untrusted) {
      URL_COMPONENTS parts{};
      parts.dwStructSize = sizeof parts;
      parts.dwHostNameLength = static_cast<DWORD>(-1);
      WinHttpCrackUrl(request.uri.c_str(), 0, 0, &parts);
      const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
      // The probe costs a second connection and handshake, so it runs just when WinHTTP delivered
      // no certificate. If it fails, cert_error is still -1 and the branch below turns the answer
      // into an aborted connection.
      if (result->pem.empty() && !probe_certificate(host, parts.nPort, *result)) {
        log_line("fake: no certificate from " + utf8(host));
      }
      log_line("fake: certificate of " + utf8(host) + ": " + (result->pem.empty() ? "none" : "read") +
               ", error " + std::to_string(result->cert_error));
      if (result->cert_error < 0) {
        // No certificate, or one the system trusts: the failure was not about trust.
        result->untrusted = false;
        result->web_error = COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED;
      } else {
        // From here on web_error carries the exact reason, such as CERTIFICATE_EXPIRED.
        // after_fetch puts it into the certificate event and, if the server is not allowed, into
        // NavigationCompleted.
        result->web_error = result->cert_error;
      }
    }
    log_line("http " + utf8(request.method) + " " + utf8(request.uri) +
             " headers=" + header_list(request.headers) + " -> " +
             (result->untrusted        ? "untrusted certificate"
              : result->web_error >= 0 ? "error " + std::to_string(result->web_error) + " (system error " +
                                             std::to_string(result->system_error) + ")"
                                       : std::to_string(result->status)));
    // Posted after the log line is written, so the entry for the request stands in the log before
    // those of the events it leads to.
    post([then, result] { then(*result); });
  }).detach();
}

// ---- navigation ----------------------------------------------------------------------------------

void complete_navigation(UINT64 id, bool success, int status) {
  // Cleared for the current navigation alone. An overtaken one is completed after its successor
  // was recorded, and must not wipe the successor's id.
  if (engine().current_navigation == id) engine().current_navigation = 0;
  Object* args = make_object(I_ICoreWebView2NavigationCompletedEventArgs);
  put_property(args, L"IsSuccess", success ? TRUE : FALSE);
  put_property(args, L"WebErrorStatus", status);
  put_property(args, L"NavigationId", id);
  // Logged before the handlers run, since this event has no answer to wait for. NavigationStarting
  // is logged afterwards, together with the cancel flag its handlers left.
  log_line("event NavigationCompleted id=" + std::to_string(id) +
           " success=" + std::to_string(success ? 1 : 0) + " status=" + std::to_string(status));
  raise("NavigationCompleted", args, nullptr);
  release(args);
}

void navigate(Request request);

// Whether the navigation `id` was overtaken by a later one (whose start completed it as cancelled).
bool superseded(UINT64 id) {
  if (engine().current_navigation == id) return false;
  log_line("fake: navigation " + std::to_string(id) + " was superseded; its answer is dropped");
  return true;
}

// Decides on the engine's thread how a navigation goes on after an answer: it asks the certificate
// handlers, fails, follows a redirect or commits the page. Asking and redirecting lead to another
// fetch, which comes back here under the same id.
void after_fetch(const Request& request, const Fetched& got, bool allowed) {
  Engine& e = engine();
  // Another navigation may have started while the worker was fetching. The certificate
  // continuation below asks again, since a deferral can hold that event open just as long.
  if (superseded(request.id)) return;
  if (got.untrusted) {
    Object* cert = make_object(I_ICoreWebView2Certificate);
    put_property(cert, L"Subject", got.subject.c_str());
    put_property(cert, L"Issuer", got.issuer.c_str());
    put_property(cert, L"DisplayName", got.subject.c_str());
    put_property(cert, L"ValidFrom", got.valid_from);
    put_property(cert, L"ValidTo", got.valid_to);
    put_property(cert, L"Pem", wide(got.pem).c_str());
    Object* args = make_object(I_ICoreWebView2ServerCertificateErrorDetectedEventArgs);
    put_property(args, L"ErrorStatus", got.web_error);
    put_property(args, L"RequestUri", request.uri.c_str());
    // The args take over the certificate object, so it needs no release here.
    put_owned(args, L"ServerCertificate", cert);
    put_property(args, L"Action", COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_DEFAULT);
    // `args` can be captured as a bare pointer: the reference held by raise is dropped after this
    // continuation has returned.
    raise("ServerCertificateErrorDetected", args, [args, request, status = got.web_error] {
      if (superseded(request.id)) return;
      const int action = int_property(args, L"Action", COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_DEFAULT);
      log_line("event ServerCertificateErrorDetected uri=" + json_string(utf8(request.uri)) +
               " status=" + std::to_string(status) + " -> action=" + std::to_string(action));
      // Every action but ALWAYS_ALLOW, the default included, fails the navigation with the
      // certificate's status.
      if (action != COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW) {
        complete_navigation(request.id, false, status);
        return;
      }
      // Remembered by host and port, so later navigations and downloads to this server raise no
      // certificate event. The request is then sent once more under its old id and without a
      // second NavigationStarting, since its handlers have already agreed.
      engine().allowed_servers.insert(server_of(request.uri));
      fetch_then(request, true, [request](const Fetched& again) { after_fetch(request, again, true); });
    });
    release(args);
    return;
  }
  (void)allowed;
  if (got.web_error >= 0) {
    complete_navigation(request.id, false, got.web_error);
    return;
  }
  // A 3xx without a Location, such as a 304, is not a redirect; it goes on to the commit below and
  // counts as a success, being under 400.
  if (got.status >= 300 && got.status < 400 && !got.location.empty()) {
    Request next;
    next.uri = resolve(request.uri, got.location);
    next.user = request.user;
    next.redirect = true;
    // The hop keeps the id, so navigate does not take its own earlier hop for an overtaken
    // navigation. Method and headers are not carried over: the hop is a plain GET, to which the
    // handlers of its NavigationStarting may add headers again.
    next.id = request.id;
    navigate(std::move(next));
    return;
  }
  // The document is committed: the web view's source is the new one.
  if (e.webview != nullptr) put_property(e.webview, L"Source", request.uri.c_str());
  // An error page is committed as well: after a 404 the Source is the new address, yet IsSuccess
  // is false and the status is UNKNOWN.
  const bool success = got.status < 400;
  complete_navigation(request.id, success, success ? 0 : COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
}

// A navigation of the top-level document: NavigationStarting, the GET and NavigationCompleted.
void navigate(Request request) {
  Object* args = make_object(I_ICoreWebView2NavigationStartingEventArgs);
  Object* headers = headers_object(request.headers);
  put_property(args, L"Uri", request.uri.c_str());
  put_property(args, L"IsUserInitiated", request.user ? TRUE : FALSE);
  put_property(args, L"IsRedirected", request.redirect ? TRUE : FALSE);
  put_property(args, L"Cancel", FALSE);
  put_property(args, L"NavigationId", request.id);
  // Set with put_property and not put_owned, because this function keeps its own reference. The
  // continuation needs the object to read the headers back and releases it after that.
  put_property(args, L"RequestHeaders", as_unknown(headers));
  raise("NavigationStarting", args, [args, headers, request]() mutable {
    // Read in the continuation and not after raise, because a handler has its last word here, when
    // the event is done.
    const int cancel = int_property(args, L"Cancel", FALSE);
    log_line("event NavigationStarting uri=" + json_string(utf8(request.uri)) + " user=" +
             std::to_string(request.user ? 1 : 0) + " redirect=" + std::to_string(request.redirect ? 1 : 0) +
             " -> cancel=" + std::to_string(cancel));
    request.headers = headers->headers;  // a handler may have set headers
    release(headers);
    if (cancel != FALSE) {
      // current_navigation has not been touched yet, so cancelling a new navigation leaves the one
      // under way alone. A cancelled redirect hop already has the current id, and completing it
      // clears that.
      complete_navigation(request.id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
      return;
    }
    // A new top-level navigation ends the one under way, as the engine's do: that one completes as
    // cancelled now, and its answer, if one comes, is dropped.
    Engine& e = engine();
    // The new id is stored before the old navigation is completed. With 4 under way and 5
    // starting, the current id becomes 5, then 4 completes as cancelled and, no longer matching,
    // leaves the 5 in place. A redirect hop finds its own id here and cancels nothing.
    const UINT64 previous = e.current_navigation;
    e.current_navigation = request.id;
    if (previous != 0 && previous != request.id) {
      complete_navigation(previous, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
    }
    const bool allowed = e.allowed_servers.count(server_of(request.uri)) > 0;
    fetch_then(request, allowed,
               [request, allowed](const Fetched& got) { after_fetch(request, got, allowed); });
  });
  release(args);
}

void start_navigation(Request request) {
  // The id is drawn at once, in the order of the calls, but NavigationStarting is raised from the
  // message loop. A caller of Navigate therefore gets its return value before a handler hears of
  // the navigation.
  request.id = engine().next_navigation++;
  post([request = std::move(request)] { navigate(request); });
}

// ---- the control commands ------------------------------------------------------------------------

int enum_value(const std::string& text, const char* prefix, int count_hint) {
  (void)count_hint;
  // A number is passed on as it is, so a test can send a kind that has no name in the table below.
  if (!text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) != 0))
    return std::atoi(text.c_str());
  static const std::map<std::string, int> names = [] {
    std::map<std::string, int> m;
// The key joins prefix and name without an underscore because the lookup builds it as prefix +
// text: CAMERA is found under COREWEBVIEW2_PERMISSION_KINDCAMERA. The value is the real constant,
// which does have the underscore.
#define FAKE_NAME(prefix, name) m[std::string(#prefix) + #name] = prefix##_##name;
    FAKE_NAME(COREWEBVIEW2_PERMISSION_KIND, UNKNOWN_PERMISSION)
    FAKE_NAME(COREWEBVIEW2_PERMISSION_KIND, MICROPHONE)
    FAKE_NAME(COREWEBVIEW2_PERMISSION_KIND, CAMERA)
    FAKE_NAME(COREWEBVIEW2_PERMISSION_KIND, GEOLOCATION)
    FAKE_NAME(COREWEBVIEW2_PERMISSION_KIND, NOTIFICATIONS)
    FAKE_NAME(COREWEBVIEW2_PERMISSION_KIND, OTHER_SENSORS)
    FAKE_NAME(COREWEBVIEW2_PERMISSION_KIND, CLIPBOARD_READ)
    FAKE_NAME(COREWEBVIEW2_PERMISSION_KIND, MULTIPLE_AUTOMATIC_DOWNLOADS)
    FAKE_NAME(COREWEBVIEW2_PERMISSION_KIND, FILE_READ_WRITE)
    FAKE_NAME(COREWEBVIEW2_PERMISSION_KIND, AUTOPLAY)
    FAKE_NAME(COREWEBVIEW2_PERMISSION_KIND, LOCAL_FONTS)
    FAKE_NAME(COREWEBVIEW2_PERMISSION_KIND, MIDI_SYSTEM_EXCLUSIVE_MESSAGES)
    FAKE_NAME(COREWEBVIEW2_PERMISSION_KIND, WINDOW_MANAGEMENT)
    FAKE_NAME(COREWEBVIEW2_PROCESS_FAILED_KIND, BROWSER_PROCESS_EXITED)
    FAKE_NAME(COREWEBVIEW2_PROCESS_FAILED_KIND, RENDER_PROCESS_EXITED)
    FAKE_NAME(COREWEBVIEW2_PROCESS_FAILED_KIND, RENDER_PROCESS_UNRESPONSIVE)
    FAKE_NAME(COREWEBVIEW2_PROCESS_FAILED_KIND, FRAME_RENDER_PROCESS_EXITED)
    FAKE_NAME(COREWEBVIEW2_PROCESS_FAILED_KIND, UTILITY_PROCESS_EXITED)
    FAKE_NAME(COREWEBVIEW2_PROCESS_FAILED_KIND, GPU_PROCESS_EXITED)
#undef FAKE_NAME
    return m;
  }();
  const auto found = names.find(prefix + text);
  // Callers treat a negative kind as unknown and answer with an error.
  return found == names.end() ? -1 : found->second;
}

// Splits at the first space and leaves later ones in the second part. For "message page string a
// b", repeated splitting gives the source "page", the kind "string" and the body "a b". Without a
// space the second part is empty.
std::pair<std::string, std::string> split_first(const std::string& text) {
  const std::size_t space = text.find(' ');
  if (space == std::string::npos) return {text, {}};
  return {text.substr(0, space), text.substr(space + 1)};
}

// The default target, which a DownloadStarting handler may replace. The name is what follows the
// last slash, without query or fragment: "/files/a.zip?v=2" gives a.zip, and a URI that ends in a
// slash gives "download".
std::wstring downloads_path(const std::wstring& uri) {
  std::wstring name = uri.substr(uri.rfind(L'/') + 1);
  const std::size_t query = name.find_first_of(L"?#");
  if (query != std::wstring::npos) name.resize(query);
  if (name.empty()) name = L"download";
  return env(L"USERPROFILE") + L"\\Downloads\\" + name;
}

// Runs on the engine's thread, posted by serve_control, and returns the single reply line. "ok"
// means that the command was accepted, not that all its effects are over: a navigation is merely
// queued, and an event may still wait for a deferral.
std::string run_command(const std::string& line) {
  Engine& e = engine();
  const auto [command, rest] = split_first(line);
  // Handled before the test for a web view, so a test can set the result before the product has
  // created one.
  if (command == "script-result") {
    e.script_result = rest;
    return "ok";
  }
  if (e.webview == nullptr) return "error no web view yet";
  if (command == "message") {
    const auto [source, more] = split_first(rest);
    const auto [kind, body] = split_first(more);
    if (kind != "string" && kind != "json") return "error message kind is string or json";
    Object* settings = own_object(object_property(e.webview, L"Settings"), I_ICoreWebView2Settings);
    // With web messages switched off the command still answers "ok"; that the handlers were not
    // called shows in the log alone.
    if (settings != nullptr && int_property(settings, L"IsWebMessageEnabled", TRUE) == FALSE) {
      log_line("event WebMessageReceived dropped: web messages are off");
      return "ok";
    }
    Object* args = make_object(I_ICoreWebView2WebMessageReceivedEventArgs);
    put_property(args, L"Source", wide(source).c_str());
    // A `string` body is quoted as JSON here and kept unquoted under "String" as well. A `json`
    // body goes in as it came and gets no "String", which is what makes TryGetWebMessageAsString
    // refuse it.
    put_property(args, L"WebMessageAsJson", wide(kind == "string" ? json_string(body) : body).c_str());
    if (kind == "string") put_property(args, L"String", wide(body).c_str());
    log_line("event WebMessageReceived source=" + json_string(source) + " " + kind + "=" + json_string(body));
    raise("WebMessageReceived", args, nullptr);
    release(args);
    return "ok";
  }
  if (command == "navigate") {
    Request request;
    request.uri = wide(rest);
    request.user = true;
    start_navigation(std::move(request));
    return "ok";
  }
  if (command == "new-window") {
    Object* args = make_object(I_ICoreWebView2NewWindowRequestedEventArgs);
    put_property(args, L"Uri", wide(rest).c_str());
    put_property(args, L"IsUserInitiated", TRUE);
    put_property(args, L"Handled", FALSE);
    // Nothing is opened. The continuation logs what the handlers decided, and "popup=opened" marks
    // the case in which they neither handled the request nor supplied a window.
    raise("NewWindowRequested", args, [args, rest] {
      const int handled = int_property(args, L"Handled", FALSE);
      const bool new_window = object_property(args, L"NewWindow") != nullptr;
      log_line("event NewWindowRequested uri=" + json_string(rest) +
               " -> handled=" + std::to_string(handled) + " new_window=" + (new_window ? "ptr" : "null") +
               (handled == FALSE && !new_window ? " popup=opened" : ""));
    });
    release(args);
    return "ok";
  }
  if (command == "download") {
    const auto [uri, mime] = split_first(rest);
    Object* operation = make_object(I_ICoreWebView2DownloadOperation);
    put_property(operation, L"Uri", wide(uri).c_str());
    put_property(operation, L"MimeType", wide(mime).c_str());
    put_property(operation, L"ContentDisposition", L"");
    put_property(operation, L"TotalBytesToReceive", static_cast<INT64>(0));
    put_property(operation, L"BytesReceived", static_cast<INT64>(0));
    put_property(operation, L"State", COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS);
    Object* args = make_object(I_ICoreWebView2DownloadStartingEventArgs);
    put_owned(args, L"DownloadOperation", operation);
    put_property(args, L"Cancel", FALSE);
    put_property(args, L"Handled", FALSE);
    put_property(args, L"ResultFilePath", downloads_path(wide(uri)).c_str());
    // Nothing has been fetched when the event is raised. The GET starts once the handlers and
    // their deferrals are done, so a cancel means that no request goes out and no file is written.
    raise("DownloadStarting", args, [args, uri = uri] {
      const int cancel = int_property(args, L"Cancel", FALSE);
      // Read after the handlers, because they may have chosen another path.
      const std::wstring path = string_property(args, L"ResultFilePath");
      log_line("event DownloadStarting uri=" + json_string(uri) + " -> cancel=" + std::to_string(cancel) +
               " handled=" + std::to_string(int_property(args, L"Handled", FALSE)) +
               " path=" + json_string(utf8(path)));
      if (cancel != FALSE) return;
      Request request;
      request.uri = wide(uri);
      // Calls fetch_then directly and not start_navigation, so a download raises no navigation
      // events and does not end the navigation under way.
      fetch_then(request, engine().allowed_servers.count(server_of(request.uri)) > 0,
                 [path](const Fetched& got) {
                   std::ofstream file(path.c_str(), std::ios::binary);
                   file << got.body;
                   log_line("download saved " + json_string(utf8(path)) +
                            " bytes=" + std::to_string(got.body.size()) + (file ? "" : " (write failed)"));
                 });
    });
    release(args);
    return "ok";
  }
  if (command == "permission") {
    const auto [kind_text, uri] = split_first(rest);
    const int kind = enum_value(kind_text, "COREWEBVIEW2_PERMISSION_KIND", 0);
    if (kind < 0) return "error unknown permission kind";
    Object* args = make_object(I_ICoreWebView2PermissionRequestedEventArgs);
    put_property(args, L"Uri", wide(uri).c_str());
    put_property(args, L"PermissionKind", kind);
    put_property(args, L"IsUserInitiated", TRUE);
    put_property(args, L"State", COREWEBVIEW2_PERMISSION_STATE_DEFAULT);
    // The state left by the handlers is logged and has no further effect; DEFAULT in the log means
    // that none of them decided.
    raise("PermissionRequested", args, [args, kind, uri = uri] {
      log_line("event PermissionRequested kind=" + std::to_string(kind) + " uri=" + json_string(uri) +
               " -> state=" + std::to_string(int_property(args, L"State", -1)));
    });
    release(args);
    return "ok";
  }
  if (command == "process-failed") {
    const int kind = enum_value(rest, "COREWEBVIEW2_PROCESS_FAILED_KIND", 0);
    if (kind < 0) return "error unknown process failure kind";
    Object* args = make_object(I_ICoreWebView2ProcessFailedEventArgs);
    put_property(args, L"ProcessFailedKind", kind);
    log_line("event ProcessFailed kind=" + std::to_string(kind));
    raise("ProcessFailed", args, nullptr);
    release(args);
    return "ok";
  }
  if (command == "close") {
    log_line("event WindowCloseRequested");
    // This event has no args object, so the handlers get null and there is nothing to take a
    // deferral on.
    raise("WindowCloseRequested", nullptr, nullptr);
    return "ok";
  }
  return "error unknown command";
}

}  // namespace

// ---- the slots served by hand --------------------------------------------------------------------

namespace {

// COM callers free a returned string with CoTaskMemFree, so it must come from CoTaskMemAlloc. The
// extra character is the terminator, which c_str() supplies to the copy: "ab" takes three wide
// characters.
HRESULT copy_out(const std::wstring& value, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((value.size() + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, value.c_str(), (value.size() + 1) * sizeof(wchar_t));
  *out = copy;
  return S_OK;
}

// The completion handler `handler` is called later, from the message loop, never inside the call.
void complete_later(IUnknown* handler, std::function<void(IUnknown*)> invoke) {
  // The queued closure holds the handler in a ComRef, since the caller may drop its own reference
  // as soon as the method returns.
  post([ref = ComRef(handler), invoke = std::move(invoke)] { invoke(ref.get()); });
}

// Reads a block of "Name: value" lines. The first colon splits a line, so "X-Time: 10:30" keeps
// 10:30 whole; lines without a colon are skipped, and so are spaces before the value. A last line
// without a line break counts too: `end` is then the size, and end + 2 stops the loop.
std::vector<std::pair<std::wstring, std::wstring>> parse_headers(const wchar_t* text) {
  std::vector<std::pair<std::wstring, std::wstring>> out;
  if (text == nullptr) return out;
  std::wstring all(text);
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find(L"\r\n", start);
    if (end == std::wstring::npos) end = all.size();
    const std::wstring line = all.substr(start, end - start);
    const std::size_t colon = line.find(L':');
    if (colon != std::wstring::npos) {
      std::wstring value = line.substr(colon + 1);
      while (!value.empty() && value[0] == L' ') value.erase(0, 1);
      out.emplace_back(line.substr(0, colon), value);
    }
    start = end + 2;
  }
  return out;
}

// HTTP header names do not depend on case.
bool same_name(const std::wstring& a, const wchar_t* b) { return _wcsicmp(a.c_str(), b) == 0; }

}  // namespace

namespace serve {

HRESULT ICoreWebView2Environment_CreateCoreWebView2Controller(Object* self, HWND parentWindow,
                                                              IUnknown* handler) {
  if (handler == nullptr) return E_POINTER;
  if (IsWindow(parentWindow) == FALSE) return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
  // Keeps the environment alive until the queued task has run; the release at the end of that task
  // is its counterpart.
  add_ref(self);
  complete_later(handler, [self, parentWindow](IUnknown* h) {
    Engine& e = engine();
    Object* controller = make_object(I_ICoreWebView2Controller2);
    Object* webview = make_object(I_ICoreWebView2_14);
    Object* settings = make_object(I_ICoreWebView2Settings);
    // These switches start as on, so the ones a test finds off were turned off by the code under
    // test.
    for (const wchar_t* name :
         {L"IsScriptEnabled", L"IsWebMessageEnabled", L"AreDefaultScriptDialogsEnabled",
          L"IsStatusBarEnabled", L"AreDevToolsEnabled", L"AreDefaultContextMenusEnabled",
          L"AreHostObjectsAllowed", L"IsZoomControlEnabled", L"IsBuiltInErrorPageEnabled"}) {
      put_property(settings, name, TRUE);
    }
    put_owned(webview, L"Settings", settings);
    put_owned(webview, L"CookieManager", make_object(I_ICoreWebView2CookieManager));
    put_property(webview, L"Source", L"about:blank");
    put_property(webview, L"DocumentTitle", L"");
    put_property(webview, L"BrowserProcessId", static_cast<UINT32>(GetCurrentProcessId()));
    put_property(webview, L"Environment", as_unknown(self));
    put_property(controller, L"ParentWindow", parentWindow);
    put_property(controller, L"IsVisible", TRUE);
    put_property(controller, L"ZoomFactor", 1.0);
    put_property(controller, L"Bounds", RECT{0, 0, 0, 0});
    put_property(controller, L"DefaultBackgroundColor", COREWEBVIEW2_COLOR{255, 255, 255, 255});
    put_property(controller, L"CoreWebView2", as_unknown(webview));
    // The engine raises its events on one web view. A second controller replaces it, and later
    // control commands reach the new one.
    if (e.webview != nullptr) release(e.webview);
    // The creator's reference passes to the engine, which is why `webview` is not released at the
    // end as the controller is. It is set before the handler is called, so that a Close from
    // inside the handler finds it.
    e.webview = webview;  // the engine's reference
    log_line("invoke CreateCoreWebView2ControllerCompleted S_OK");
    const HRESULT result = call_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler_Invoke(
        h, S_OK, as_unknown(controller));
    if (FAILED(result))
      log_line("fake: the controller's completion handler answered " + hresult_name(result));
    // From here the controller lives on the references that the handler took.
    release(controller);
    release(self);
  });
  return S_OK;
}

HRESULT ICoreWebView2Environment_get_BrowserVersionString(Object*, LPWSTR* versionInfo) {
  return copy_out(kVersion, versionInfo);
}

HRESULT ICoreWebView2Environment2_CreateWebResourceRequest(Object*, LPCWSTR uri, LPCWSTR Method,
                                                           IUnknown* postData, LPCWSTR Headers,
                                                           IUnknown** value) {
  if (uri == nullptr || Method == nullptr || value == nullptr) return E_INVALIDARG;
  Object* request = make_object(I_ICoreWebView2WebResourceRequest);
  put_property(request, L"Uri", uri);
  put_property(request, L"Method", Method);
  if (postData != nullptr) put_property(request, L"Content", postData);
  // The header text is parsed now, so NavigateWithWebResourceRequest later finds a ready list on
  // the object. The request itself goes to the caller with its creator's reference.
  put_owned(request, L"Headers", headers_object(parse_headers(Headers)));
  *value = as_unknown(request);
  return S_OK;
}

HRESULT ICoreWebView2Controller_Close(Object* self) {
  Engine& e = engine();
  self->closed = true;
  if (e.webview != nullptr) {
    e.webview->closed = true;
    // Handlers may hold references back to the web view; clearing them breaks such a cycle before
    // the engine drops its own. After this, raise finds no web view and calls nobody, and a second
    // Close has nothing left to do.
    e.webview->handlers.clear();
    release(e.webview);
    e.webview = nullptr;
  }
  return S_OK;
}

HRESULT ICoreWebView2Controller_NotifyParentWindowPositionChanged(Object*) { return S_OK; }

HRESULT ICoreWebView2Controller_MoveFocus(Object*, COREWEBVIEW2_MOVE_FOCUS_REASON) { return S_OK; }

HRESULT ICoreWebView2_Navigate(Object*, LPCWSTR uri) {
  if (uri == nullptr) return E_INVALIDARG;
  Request request;
  request.uri = uri;
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // Splits the URI just to refuse a malformed one in the call itself. A URI that passes here can
  // still fail later, in fetch, and is then reported by NavigationCompleted.
  if (!WinHttpCrackUrl(uri, 0, 0, &parts)) return E_INVALIDARG;
  start_navigation(std::move(request));
  return S_OK;
}

HRESULT ICoreWebView2_2_NavigateWithWebResourceRequest(Object*, IUnknown* request) {
  Object* own = own_object(request, I_ICoreWebView2WebResourceRequest);
  // Objects that own_object does not recognise as this engine's request are refused.
  if (own == nullptr) return E_INVALIDARG;
  Request r;
  r.uri = string_property(own, L"Uri");
  r.method = string_property(own, L"Method");
  if (Object* headers = own_object(object_property(own, L"Headers"), I_ICoreWebView2HttpRequestHeaders)) {
    // Copied, so changes made to the request object after this call do not reach the navigation.
    r.headers = headers->headers;
  }
  start_navigation(std::move(r));
  return S_OK;
}

HRESULT ICoreWebView2_Reload(Object* self) {
  Request request;
  // Source moves when a page is committed, so a reload repeats the last committed address and not
  // one that failed or was cancelled. It is a plain GET, whatever method and headers loaded the
  // page.
  request.uri = string_property(self, L"Source");
  start_navigation(std::move(request));
  return S_OK;
}

HRESULT ICoreWebView2_Stop(Object*) { return S_OK; }

HRESULT ICoreWebView2_ExecuteScript(Object*, LPCWSTR javaScript, IUnknown* handler) {
  if (javaScript == nullptr) return E_INVALIDARG;
  if (handler == nullptr) return S_OK;
  // Taken at the time of the call, so a `script-result` command that arrives before the completion
  // does not change this answer.
  const std::wstring result = wide(engine().script_result);
  complete_later(handler, [result](IUnknown* h) {
    log_line("invoke ExecuteScriptCompleted S_OK " + utf8(result));
    call_ICoreWebView2ExecuteScriptCompletedHandler_Invoke(h, S_OK, result.c_str());
  });
  return S_OK;
}

HRESULT ICoreWebView2_AddScriptToExecuteOnDocumentCreated(Object*, LPCWSTR javaScript, IUnknown* handler) {
  if (javaScript == nullptr) return E_INVALIDARG;
  // Ids run script-1, script-2 and so on. A number is used up even when no handler asks for it.
  const std::wstring id = L"script-" + std::to_wstring(engine().next_script++);
  if (handler != nullptr) {
    complete_later(handler, [id](IUnknown* h) {
      log_line("invoke AddScriptToExecuteOnDocumentCreatedCompleted S_OK " + utf8(id));
      call_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler_Invoke(h, S_OK, id.c_str());
    });
  }
  return S_OK;
}

HRESULT ICoreWebView2_RemoveScriptToExecuteOnDocumentCreated(Object*, LPCWSTR) { return S_OK; }

HRESULT ICoreWebView2_PostWebMessageAsJson(Object*, LPCWSTR webMessageAsJson) {
  return webMessageAsJson == nullptr ? E_INVALIDARG : S_OK;
}

HRESULT ICoreWebView2_PostWebMessageAsString(Object*, LPCWSTR webMessageAsString) {
  return webMessageAsString == nullptr ? E_INVALIDARG : S_OK;
}

HRESULT ICoreWebView2_14_ClearServerCertificateErrorActions(Object*, IUnknown* handler) {
  // Takes effect within the call, before the completion handler hears of it: the next navigation
  // to such a server meets the certificate event again.
  engine().allowed_servers.clear();
  if (handler != nullptr) {
    // Its handler's interface is not among the facts; a completion handler's Invoke is its slot 3.
    complete_later(handler, [](IUnknown* h) {
      using Fn = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, HRESULT);
      // A COM object begins with a pointer to its method table. Slots 0 to 2 are QueryInterface,
      // AddRef and Release, so the first method of the interface itself is at 3.
      reinterpret_cast<Fn>((*reinterpret_cast<void* const* const*>(h))[3])(h, S_OK);
    });
  }
  return S_OK;
}

HRESULT ICoreWebView2HttpRequestHeaders_GetHeader(Object* self, LPCWSTR name, LPWSTR* value) {
  if (name == nullptr) return E_INVALIDARG;
  // The first entry with the name wins; if there is none the caller gets ERROR_NOT_FOUND and
  // `value` is left as it was.
  for (const auto& [n, v] : self->headers) {
    if (same_name(n, name)) return copy_out(v, value);
  }
  return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

HRESULT ICoreWebView2HttpRequestHeaders_Contains(Object* self, LPCWSTR name, BOOL* value) {
  if (name == nullptr || value == nullptr) return E_INVALIDARG;
  *value = FALSE;
  for (const auto& header : self->headers) {
    if (same_name(header.first, name)) *value = TRUE;
  }
  return S_OK;
}

HRESULT ICoreWebView2HttpRequestHeaders_SetHeader(Object* self, LPCWSTR name, LPCWSTR value) {
  if (name == nullptr || value == nullptr) return E_INVALIDARG;
  // A header that exists keeps its place and the spelling of its name, and just the value changes.
  // A new one goes to the end of the list.
  for (auto& header : self->headers) {
    if (same_name(header.first, name)) {
      header.second = value;
      return S_OK;
    }
  }
  self->headers.emplace_back(name, value);
  return S_OK;
}

HRESULT ICoreWebView2HttpRequestHeaders_RemoveHeader(Object* self, LPCWSTR name) {
  if (name == nullptr) return E_INVALIDARG;
  // Removes each entry with the name; finding none is a success too.
  std::erase_if(self->headers, [name](const auto& header) { return same_name(header.first, name); });
  return S_OK;
}

HRESULT ICoreWebView2WebMessageReceivedEventArgs_TryGetWebMessageAsString(Object* self, LPWSTR* value) {
  if (value == nullptr) return E_POINTER;
  *value = nullptr;
  // A JSON value that is not a string cannot be read as one.
  if (self->properties.count(L"String") == 0) return E_INVALIDARG;
  return copy_out(string_property(self, L"String"), value);
}

HRESULT ICoreWebView2NewWindowRequestedEventArgs_GetDeferral(Object* self, IUnknown** deferral) {
  // The other GetDeferral methods come here as well. Deferrals are counted on the args object
  // whatever its event, so nothing in this method depends on the interface.
  if (deferral == nullptr) return E_POINTER;
  *deferral = as_unknown(deferral_for(self));
  return S_OK;
}

HRESULT ICoreWebView2DownloadStartingEventArgs_GetDeferral(Object* self, IUnknown** deferral) {
  return ICoreWebView2NewWindowRequestedEventArgs_GetDeferral(self, deferral);
}

HRESULT ICoreWebView2PermissionRequestedEventArgs_GetDeferral(Object* self, IUnknown** deferral) {
  return ICoreWebView2NewWindowRequestedEventArgs_GetDeferral(self, deferral);
}

HRESULT ICoreWebView2ServerCertificateErrorDetectedEventArgs_GetDeferral(Object* self, IUnknown** deferral) {
  return ICoreWebView2NewWindowRequestedEventArgs_GetDeferral(self, deferral);
}

HRESULT ICoreWebView2Deferral_Complete(Object* self) {
  // An empty on_complete means that this deferral was completed before. Refusing the second call
  // keeps settle from counting one deferral twice and letting the event go on while another is
  // open.
  if (!self->on_complete) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  // The event goes on from the message loop, after this call.
  post(std::move(self->on_complete));
  // A moved-from std::function has an unspecified value, so it is emptied explicitly for the test
  // above to work.
  self->on_complete = nullptr;
  return S_OK;
}

HRESULT ICoreWebView2DownloadOperation_Cancel(Object* self) {
  put_property(self, L"State", COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED);
  return S_OK;
}

HRESULT ICoreWebView2CookieManager_GetCookies(Object*, LPCWSTR uri, IUnknown* handler) {
  if (uri == nullptr || handler == nullptr) return E_INVALIDARG;
  // The list is empty whatever cookies the HTTP session holds.
  complete_later(handler, [](IUnknown* h) {
    Object* list = make_object(I_ICoreWebView2CookieList);
    put_property(list, L"Count", static_cast<UINT32>(0));
    call_ICoreWebView2GetCookiesCompletedHandler_Invoke(h, S_OK, as_unknown(list));
    release(list);
  });
  return S_OK;
}

HRESULT ICoreWebView2CookieManager_DeleteCookies(Object*, LPCWSTR name, LPCWSTR) {
  return name == nullptr ? E_INVALIDARG : S_OK;
}

HRESULT ICoreWebView2CookieManager_DeleteCookiesWithDomainAndPath(Object*, LPCWSTR name, LPCWSTR, LPCWSTR) {
  return name == nullptr ? E_INVALIDARG : S_OK;
}

HRESULT ICoreWebView2CookieManager_DeleteAllCookies(Object*) {
  // The session's cookie store goes with the session: later requests start a new one.
  Engine& e = engine();
  const std::lock_guard<std::mutex> lock(e.session_mutex);
  e.session = nullptr;  // requests under way keep the old one
  return S_OK;
}

HRESULT ICoreWebView2Certificate_ToPemEncoding(Object* self, LPWSTR* pemEncodedData) {
  return copy_out(string_property(self, L"Pem"), pemEncodedData);
}

}  // namespace serve

// ---- the TLS probe -------------------------------------------------------------------------------

namespace {

// Plays just enough of a TLS client to see the server's certificate: connect, exchange handshake
// tokens through Schannel, ask the finished context for the certificate and close. On failure it
// returns false and leaves the certificate fields of `out` as they were.
bool probe_certificate(const std::wstring& host, INTERNET_PORT port, Fetched& out) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(utf8(host).c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // Tries the first IPv4 address found. The list is freed after the connect because ai_addr points
  // into it.
  const bool connected =
      s != INVALID_SOCKET && connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0;
  freeaddrinfo(found);
  if (!connected) {
    if (s != INVALID_SOCKET) closesocket(s);
    return false;
  }
  // Winsock takes this timeout as a DWORD in milliseconds; it keeps a silent server from holding
  // the worker for more than 10 seconds in one recv.
  DWORD wait_ms = 10000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait_ms), sizeof wait_ms);

  SCHANNEL_CRED cred{};
  cred.dwVersion = SCHANNEL_CRED_VERSION;
  // Manual validation keeps Schannel from ending the handshake over an untrusted certificate,
  // which is the very one wanted here; the verdict comes from certificate_error afterwards.
  // NO_DEFAULT_CREDS keeps it from picking a client certificate by itself.
  cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  CredHandle credentials{};
  TimeStamp expiry{};
  if (AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                &cred, nullptr, nullptr, &credentials, &expiry) != SEC_E_OK) {
    closesocket(s);
    return false;
  }
  // ALLOCATE_MEMORY makes Schannel allocate the outgoing tokens, hence the FreeContextBuffer after
  // each one is sent.
  const DWORD wanted = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                       ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;
  CtxtHandle context{};
  bool have_context = false;
  bool need_read = false;
  bool done = false;
  std::string in;
  std::wstring target = host;
  // The client speaks first, so round 0 reads nothing. The limit of 32 rounds ends an exchange
  // that does not come to a close.
  for (int round = 0; round < 32 && !done; ++round) {
    if (need_read) {
      char buffer[16384];
      const int n = recv(s, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      in.append(buffer, static_cast<std::size_t>(n));
    }
    // The second buffer goes in empty. Schannel marks it SECBUFFER_EXTRA when the input held more
    // bytes than it used.
    SecBuffer in_buffers[2] = {{static_cast<unsigned long>(in.size()), SECBUFFER_TOKEN, in.data()},
                               {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc in_desc{SECBUFFER_VERSION, 2, in_buffers};
    SecBuffer out_buffer{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc out_desc{SECBUFFER_VERSION, 1, &out_buffer};
    unsigned long attributes = 0;
    // The first call names the server and creates the context; later ones pass that context and
    // the bytes received. `target` is a copy because the parameter is not const.
    const SECURITY_STATUS status = InitializeSecurityContextW(
        &credentials, have_context ? &context : nullptr, have_context ? nullptr : target.data(), wanted, 0, 0,
        have_context ? &in_desc : nullptr, 0, have_context ? nullptr : &context, &out_desc, &attributes,
        &expiry);
    have_context = true;
    // Sent before the status is looked at, since a token can come with SEC_E_OK as well as with a
    // request to continue.
    if (out_buffer.cbBuffer > 0 && out_buffer.pvBuffer != nullptr) {
      send_text(s, std::string(static_cast<const char*>(out_buffer.pvBuffer), out_buffer.cbBuffer));
      FreeContextBuffer(out_buffer.pvBuffer);
    }
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      // The record is not whole yet. `in` keeps what it has, and the next recv adds to it.
      need_read = true;
    } else if (status == SEC_E_OK) {
      done = true;
    } else if (status == SEC_I_CONTINUE_NEEDED) {
      in = in_buffers[1].BufferType == SECBUFFER_EXTRA ? in.substr(in.size() - in_buffers[1].cbBuffer)
                                                       : std::string();
      // Unused bytes belong to the next step. With 500 bytes in `in` and 120 reported as extra,
      // the last 120 are kept and the next round goes ahead without a recv, which might otherwise
      // wait for data that has already come.
      need_read = in.empty();
    } else {
      break;
    }
  }
  PCCERT_CONTEXT cert = nullptr;
  // The certificate is asked for only after a completed handshake, and the context returned is the
  // caller's to free.
  const bool got = done &&
                   QueryContextAttributesW(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert) == SEC_E_OK &&
                   cert != nullptr;
  if (got) {
    describe_certificate(cert, out);
    out.cert_error = certificate_error(cert, host);
    CertFreeCertificateContext(cert);
  }
  if (have_context) DeleteSecurityContext(&context);
  FreeCredentialsHandle(&credentials);
  closesocket(s);
  return got;
}

}  // namespace
}  // namespace fake

namespace fake {

// May be called from any thread, but not with log_mutex held, as it is not recursive. Entries are
// appended and never removed, so the index a test passes to `log` keeps its meaning.
void log_line(std::string line) {
  Engine& e = engine();
  const std::lock_guard<std::mutex> lock(e.log_mutex);
  e.log.push_back(std::move(line));
}

}  // namespace fake

// ---- the loader's exports ------------------------------------------------------------------------

using fake::log_line;

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR browserExecutableFolder, LPWSTR* versionInfo) {
  // Any value that env returns as non-empty makes this export answer as if no runtime were
  // installed.
  const bool none = !fake::env(L"RZ_FAKE_WEBVIEW2_NO_RUNTIME").empty();
  log_line("GetAvailableCoreWebView2BrowserVersionString(browserExecutableFolder=" +
           fake::render(browserExecutableFolder) + ") = " + (none ? "no runtime" : "S_OK"));
  // Comes after the log line, so a call with a null pointer is recorded too. Its entry shows S_OK
  // or "no runtime", not E_POINTER.
  if (versionInfo == nullptr) return E_POINTER;
  *versionInfo = nullptr;
  if (none) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  return fake::copy_out(fake::kVersion, versionInfo);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
                                             IUnknown* environmentOptions,
                                             IUnknown* environmentCreatedHandler) {
  using namespace fake;
  std::string line =
      "CreateCoreWebView2EnvironmentWithOptions(browserExecutableFolder=" + render(browserExecutableFolder) +
      ", userDataFolder=" + render(userDataFolder) + ", options=" + render(environmentOptions) +
      ", handler=" + render(environmentCreatedHandler) + ")";
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  // The one thing refused here is a thread without COM; the kind of apartment is not examined.
  HRESULT result = CoGetApartmentType(&type, &qualifier) == CO_E_NOTINITIALIZED ? CO_E_NOTINITIALIZED : S_OK;
  if (SUCCEEDED(result) && environmentCreatedHandler == nullptr) result = E_POINTER;
  // Comes last because it has lasting effects, the window and the control connection, which a
  // refused call must not leave behind.
  if (SUCCEEDED(result)) result = start_engine();
  log_line(line + " = " + hresult_name(result));
  if (FAILED(result)) return result;
  if (environmentOptions != nullptr) {
    // What the product asks of the engine, read as the engine reads it.
    LPWSTR arguments = nullptr;
    LPWSTR language = nullptr;
    // The options are read within the call, so the object need not outlive it. An option that
    // cannot be read is logged with its error and does not fail the creation.
    const HRESULT got_arguments =
        call_ICoreWebView2EnvironmentOptions_get_AdditionalBrowserArguments(environmentOptions, &arguments);
    const HRESULT got_language =
        call_ICoreWebView2EnvironmentOptions_get_Language(environmentOptions, &language);
    log_line(std::string("options AdditionalBrowserArguments=") +
             (SUCCEEDED(got_arguments) ? render(arguments) : hresult_name(got_arguments)) +
             " Language=" + (SUCCEEDED(got_language) ? render(language) : hresult_name(got_language)));
    if (SUCCEEDED(got_language) && language != nullptr) engine().language = language;
    // The getters hand over ownership of their strings. CoTaskMemFree accepts null, so an option
    // that was not set needs no test.
    CoTaskMemFree(arguments);
    CoTaskMemFree(language);
  }
  // S_OK from this export means that the handler will be called, not that it has been. The caller
  // has to pump messages on this thread to receive the environment.
  complete_later(environmentCreatedHandler, [](IUnknown* h) {
    Object* environment = make_object(I_ICoreWebView2Environment2);
    log_line("invoke CreateCoreWebView2EnvironmentCompleted S_OK");
    const HRESULT invoked = call_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler_Invoke(
        h, S_OK, as_unknown(environment));
    if (FAILED(invoked))
      log_line("fake: the environment's completion handler answered " + hresult_name(invoked));
    // Drops the creator's reference, so the environment stays alive just as long as the handler or
    // a later object holds one.
    release(environment);
  });
  return S_OK;
}
