// The fake web engine driven as the product drives a real one: raw COM calls through the slots of the
// interface facts (the generated call_ helpers), on a thread with a message loop, against loopback
// servers that see what the fake sends, with the control channel reading the call log.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "fake_vtables.hpp"
#include "support/fake_webview2_control.hpp"
#include "support/https_server.hpp"
#include "support/plain_http_server.hpp"
#include "support/test_helpers.hpp"

namespace {

using rz::test::eventually;
using rz::test::FakeWebView2Control;
using namespace std::chrono_literals;

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, IUnknown*, IUnknown*);

// A handler object of the test's own: IUnknown's three slots and Invoke(first, second).
struct Handler {
  // Must stay the first member: a COM caller reads the vtable pointer from the object's first
  // bytes, and HandlerRef::get hands out this struct as an IUnknown* by a plain cast.
  void* const* vtbl;
  // Starts at one, the creator's own reference, which HandlerRef gives back in its destructor.
  std::atomic<ULONG> refs{1};
  // The first argument is pointer-sized because it varies by handler: a completion gets an HRESULT
  // there, an event handler the sender. Tests cast it back as they need.
  std::function<HRESULT(std::uintptr_t, IUnknown*)> invoke;
};

// Answers every interface id with the same object, since its one vtable serves whichever handler
// interface is asked for. `out` must not be null.
HRESULT STDMETHODCALLTYPE handler_query(Handler* self, REFIID, void** out) {
  ++self->refs;
  *out = self;
  return S_OK;
}
ULONG STDMETHODCALLTYPE handler_add_ref(Handler* self) { return ++self->refs; }
ULONG STDMETHODCALLTYPE handler_release(Handler* self) {
  // The count is kept in a local because `self` may be gone by the time it is returned.
  const ULONG left = --self->refs;
  if (left == 0) delete self;
  return left;
}
HRESULT STDMETHODCALLTYPE handler_invoke(Handler* self, std::uintptr_t first, IUnknown* second) {
  return self->invoke(first, second);
}
// The order is the slot order COM callers index by: QueryInterface, AddRef, Release, then the
// handler's own Invoke.
void* const kHandlerVtbl[] = {
    reinterpret_cast<void*>(&handler_query), reinterpret_cast<void*>(&handler_add_ref),
    reinterpret_cast<void*>(&handler_release), reinterpret_cast<void*>(&handler_invoke)};

// A handler that the caller owns one reference of (released by the test's end of scope).
class HandlerRef {
 public:
  explicit HandlerRef(std::function<HRESULT(std::uintptr_t, IUnknown*)> invoke)
      : p_(new Handler{kHandlerVtbl, {1}, std::move(invoke)}) {}
  // Gives up only the creator's reference. If the engine still holds one, the Handler lives on, so
  // whatever `invoke` captured by reference must outlast the engine's last call to it.
  ~HandlerRef() { handler_release(p_); }
  // A copy would release the same single reference twice.
  HandlerRef(const HandlerRef&) = delete;
  HandlerRef& operator=(const HandlerRef&) = delete;
  IUnknown* get() const { return reinterpret_cast<IUnknown*>(p_); }

 private:
  Handler* p_;
};

// Drains what is queued for this thread and returns without waiting. The null window takes in
// messages of all the thread's windows as well as those posted to the thread itself.
void pump() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Waits for `condition` while this thread's message loop runs.
template <class F>
bool pumped_until(F condition, std::chrono::milliseconds timeout = 20s) {
  return eventually(
      [&] {
        // Pumping comes before the check, so a completion already queued is delivered and seen in
        // the same round.
        pump();
        return condition();
      },
      timeout);
}

std::wstring wide(const std::string& text) {
  // UTF-16 never needs more units than UTF-8 has bytes, so the byte count is room enough, and the
  // resize cuts the rest: the two bytes of "é" become one unit. For empty text the conversion
  // returns 0 and the result stays empty.
  std::wstring out(text.size(), L'\0');
  out.resize(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                 static_cast<int>(out.size())));
  return out;
}

std::string narrow(const wchar_t* text) {
  if (text == nullptr) return "(null)";
  // With length -1 the size includes the terminator: "ok" gives 3, and the last resize brings the
  // string back to 2. A failed conversion gives 0, which must not be decremented.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size > 0 ? size - 1 : 0));
  return out;
}

// Owns one reference.
struct Com {
  // Public so that `&x.p` can be passed as an out parameter. It must be null at that point, as a
  // pointer overwritten there is never released.
  IUnknown* p = nullptr;
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p != nullptr) p->Release();
  }
};

struct Raised {
  std::atomic<int> raised{0};
};

// Loads the fake engine's DLL and drives it on the test's own thread, which is both the COM
// apartment and the message loop. SetUp finds the entry point; a test then calls make_web_view
// before it uses the environment, controller or web view, and record to listen to events. Events
// and completions arrive only while the thread pumps, so tests wait with pumped_until. The control
// channel gives the call log and TearDown closes what was made.
class FakeEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because the entry point refuses a thread without COM. SUCCEEDED also accepts
    // S_FALSE, the answer when the thread is already initialised.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    library_ = LoadLibraryW(wide(RZ_FAKE_WEBVIEW2_DLL).c_str());
    ASSERT_NE(library_, nullptr) << RZ_FAKE_WEBVIEW2_DLL;
    create_ = reinterpret_cast<CreateEnvironmentFn>(
        reinterpret_cast<void*>(GetProcAddress(library_, "CreateCoreWebView2EnvironmentWithOptions")));
    ASSERT_NE(create_, nullptr);
  }

  // The environment, the controller on a window of the test, and the web view, as the product makes
  // them: each completion must come from the message loop, not inside its call.
  void make_web_view() {
    // Has to be set before create_ is called, and stays in scope until this method returns, past
    // the wait for the engine.
    rz::test::ScopedEnv control_env(rz::test::kFakeWebView2ControlEnv, control_.env_value().c_str());
    // True while the creating call is on the stack. A handler run from inside that call would see
    // true and fail the expectation; one run from the pump sees false.
    bool inside_call = true;
    HandlerRef created([&](std::uintptr_t result, IUnknown* environment) {
      EXPECT_FALSE(inside_call) << "the environment's completion ran inside the call";
      EXPECT_EQ(static_cast<HRESULT>(result), S_OK);
      // The argument is only lent for the length of Invoke, so keeping it takes a reference, which
      // environment_ releases.
      environment->AddRef();
      environment_.p = environment;
      return S_OK;
    });
    ASSERT_EQ(create_(nullptr, L"C:\\users\\test\\web", nullptr, created.get()), S_OK);
    inside_call = false;
    // The handler captures locals of this method by reference, so its completion has to be waited
    // for here.
    ASSERT_TRUE(pumped_until([&] { return environment_.p != nullptr; }));
    ASSERT_TRUE(control_.wait_for_engine(10s));

    window_ = CreateWindowExW(0, L"STATIC", L"fake engine test", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr,
                              nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    // Raised again for the second creation, which is checked in the same way.
    inside_call = true;
    HandlerRef controller_created([&](std::uintptr_t result, IUnknown* controller) {
      EXPECT_FALSE(inside_call) << "the controller's completion ran inside the call";
      EXPECT_EQ(static_cast<HRESULT>(result), S_OK);
      controller->AddRef();
      controller_.p = controller;
      return S_OK;
    });
    ASSERT_EQ(fake::call_ICoreWebView2Environment_CreateCoreWebView2Controller(environment_.p, window_,
                                                                               controller_created.get()),
              S_OK);
    inside_call = false;
    ASSERT_TRUE(pumped_until([&] { return controller_.p != nullptr; }));
    ASSERT_EQ(fake::call_ICoreWebView2Controller_get_CoreWebView2(controller_.p, &webview_.p), S_OK);
    ASSERT_NE(webview_.p, nullptr);
  }

  // Adds a handler of the web view's event `add` (its add_X helper) that records each raise.
  template <class Add>
  Raised* record(Add add, std::function<void(IUnknown* args)> act = {}) {
    // Held by unique_ptr so that the returned pointer stays valid when recorders_ grows and moves
    // its elements.
    auto recorder = std::make_unique<Raised>();
    Raised* r = recorder.get();
    // `act` is copied into the handler because the parameter is gone by the time the event is
    // raised.
    handlers_.push_back(std::make_unique<HandlerRef>([r, act](std::uintptr_t, IUnknown* args) {
      ++r->raised;
      if (act) act(args);
      return S_OK;
    }));
    // The token is dropped: handlers added here are not removed, and handlers_ keeps them until
    // the fixture is destroyed.
    fake::EventRegistrationToken token{};
    EXPECT_EQ(add(webview_.p, handlers_.back()->get(), &token), S_OK);
    recorders_.push_back(std::move(recorder));
    return r;
  }

  // Also runs when SetUp or make_web_view stopped part way, hence the null checks. The controller
  // is closed before the window it was created on is destroyed, and the last pump delivers what
  // both left in the queue.
  void TearDown() override {
    // The engine's call log, to read what happened.
    if (HasFailure()) {
      for (const std::string& line : control_.calls()) std::fprintf(stderr, "  fake: %s\n", line.c_str());
    }
    if (controller_.p != nullptr) fake::call_ICoreWebView2Controller_Close(controller_.p);
    if (window_ != nullptr) DestroyWindow(window_);
    pump();
  }

  FakeWebView2Control control_;
  // Not unloaded by TearDown: the Com members below release their objects later, when the fixture
  // is destroyed, and that runs the library's code.
  HMODULE library_ = nullptr;
  CreateEnvironmentFn create_ = nullptr;
  HWND window_ = nullptr;
  // Destroyed in reverse order: the web view is released first, the environment last.
  Com environment_, controller_, webview_;
  std::vector<std::unique_ptr<HandlerRef>> handlers_;
  std::vector<std::unique_ptr<Raised>> recorders_;
};

TEST_F(FakeEngine, RefusesCallsWithoutComOrFromAnotherThreadAndAnswersUnservedSlotsWithNotImplemented) {
  // A thread that never initialised COM.
  HRESULT without_com = S_OK;
  // Needs a new thread because SetUp has initialised COM on this one. The handler is a valid one,
  // so the missing COM is what the call is refused for.
  std::thread([&] {
    HandlerRef never([](std::uintptr_t, IUnknown*) { return S_OK; });
    without_com = create_(nullptr, nullptr, nullptr, never.get());
  }).join();
  EXPECT_EQ(without_com, CO_E_NOTINITIALIZED);

  make_web_view();
  // Another thread, with COM of its own.
  HRESULT elsewhere = S_OK;
  std::thread([&] {
    // Without this the call could be refused for the missing COM and not for the wrong thread.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    elsewhere = fake::call_ICoreWebView2_Navigate(webview_.p, L"http://127.0.0.1:9/");
    CoUninitialize();
  }).join();
  EXPECT_EQ(elsewhere, RPC_E_WRONG_THREAD);

  // Properties echo, structures included.
  const RECT bounds{3, 4, 305, 206};
  ASSERT_EQ(fake::call_ICoreWebView2Controller_put_Bounds(controller_.p, bounds), S_OK);
  RECT read{};
  ASSERT_EQ(fake::call_ICoreWebView2Controller_get_Bounds(controller_.p, &read), S_OK);
  EXPECT_TRUE(EqualRect(&read, &bounds));
  Com settings;
  ASSERT_EQ(fake::call_ICoreWebView2_get_Settings(webview_.p, &settings.p), S_OK);
  // Starts as the opposite of the value put, so a getter that writes nothing fails the test.
  BOOL dev_tools = TRUE;
  ASSERT_EQ(fake::call_ICoreWebView2Settings_put_AreDevToolsEnabled(settings.p, FALSE), S_OK);
  ASSERT_EQ(fake::call_ICoreWebView2Settings_get_AreDevToolsEnabled(settings.p, &dev_tools), S_OK);
  EXPECT_EQ(dev_tools, FALSE);

  // A slot the fake does not serve, and an interface the object does not have.
  EXPECT_EQ(fake::call_ICoreWebView2_OpenDevToolsWindow(webview_.p), E_NOTIMPL);
  void* certificate_args = nullptr;
  EXPECT_EQ(webview_.p->QueryInterface(fake::kIID_ICoreWebView2Certificate, &certificate_args),
            E_NOINTERFACE);
  Com newest;
  EXPECT_EQ(webview_.p->QueryInterface(fake::kIID_ICoreWebView2_14, reinterpret_cast<void**>(&newest.p)),
            S_OK);

  // Read after the last call, as it is a copy of the log at this moment.
  const std::vector<std::string> log = control_.calls();
  const auto has = [&](const std::string& needle) {
    for (const std::string& line : log) {
      if (line.find(needle) != std::string::npos) return true;
    }
    return false;
  };
  // The number after # is the slot's index in the vtable, counted from QueryInterface at 0, so
  // Navigate is 5. The log escapes strings as JSON, so one backslash of the path is two in the log
  // and four in this literal. QueryInterface lines name the object's most derived interface,
  // ICoreWebView2_14.
  for (const char* needle : {
           "CreateCoreWebView2EnvironmentWithOptions(browserExecutableFolder=null, userDataFolder=null, "
           "options=null, handler=ptr) = CO_E_NOTINITIALIZED",
           "userDataFolder=\"C:\\\\users\\\\test\\\\web\"",
           "ICoreWebView2.Navigate#5(uri=\"http://127.0.0.1:9/\") = RPC_E_WRONG_THREAD",
           "ICoreWebView2Controller.put_Bounds#6(bounds={3,4,305,206}) = S_OK",
           "ICoreWebView2Settings.put_AreDevToolsEnabled#12(areDevToolsEnabled=0) = S_OK",
           "ICoreWebView2.OpenDevToolsWindow#51() = E_NOTIMPL",
           "ICoreWebView2_14.QueryInterface(riid=ICoreWebView2Certificate) = E_NOINTERFACE",
           "ICoreWebView2_14.QueryInterface(riid=ICoreWebView2_14) = S_OK",
       }) {
    EXPECT_TRUE(has(needle)) << needle;
  }
}

TEST_F(FakeEngine, NavigationsReachTheServerWithTheirHeadersUnlessCancelled) {
  make_web_view();
  rz::test::PlainHttpServer server([](const std::string&) { return rz::test::answer(200); });
  ASSERT_TRUE(server.valid());
  const std::string uri = "http://127.0.0.1:" + std::to_string(server.port()) + "/pair?x=1";
  // Captured by reference and read at each raise, so the loop below switches the handler's answer
  // between cases.
  bool cancel = false;
  Raised* starting = record(fake::call_ICoreWebView2_add_NavigationStarting, [&](IUnknown* args) {
    LPWSTR seen = nullptr;
    ASSERT_EQ(fake::call_ICoreWebView2NavigationStartingEventArgs_get_Uri(args, &seen), S_OK);
    EXPECT_EQ(narrow(seen), uri);
    // The getter's string belongs to the caller, who frees it with the COM allocator.
    CoTaskMemFree(seen);
    fake::call_ICoreWebView2NavigationStartingEventArgs_put_Cancel(args, cancel ? TRUE : FALSE);
  });
  std::vector<std::pair<BOOL, int>> completed;
  record(fake::call_ICoreWebView2_add_NavigationCompleted, [&](IUnknown* args) {
    BOOL success = FALSE;
    // Not a value either case expects, so a getter that leaves it unwritten is noticed.
    int status = -1;
    fake::call_ICoreWebView2NavigationCompletedEventArgs_get_IsSuccess(args, &success);
    fake::call_ICoreWebView2NavigationCompletedEventArgs_get_WebErrorStatus(args, &status);
    completed.emplace_back(success, status);
  });

  struct Case {
    const char* name;
    bool cancel;
    // Counts all requests since the server started, not those of the case: the first navigation
    // makes it 1, and the cancelled one must leave it at 1.
    std::size_t requests_after;
    BOOL success;
    int status;
  } cases[] = {
      {"a navigation with a header of its own", false, 1, TRUE, 0},
      {"cancelled in NavigationStarting: nothing is sent", true, 1, FALSE,
       fake::COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED},
  };
  Com environment2;
  ASSERT_EQ(environment_.p->QueryInterface(fake::kIID_ICoreWebView2Environment2,
                                           reinterpret_cast<void**>(&environment2.p)),
            S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cancel = c.cancel;
    completed.clear();
    const int started_before = starting->raised;
    Com request;
    ASSERT_EQ(
        fake::call_ICoreWebView2Environment2_CreateWebResourceRequest(
            environment2.p, wide(uri).c_str(), L"GET", nullptr, L"X-Rz-Pairing: code-1\r\n", &request.p),
        S_OK);
    ASSERT_EQ(fake::call_ICoreWebView2_2_NavigateWithWebResourceRequest(webview_.p, request.p), S_OK);
    // Nothing is raised inside the call.
    EXPECT_EQ(starting->raised, started_before);
    // A cancelled navigation completes too, with success FALSE, so both cases can wait for the
    // same event.
    ASSERT_TRUE(pumped_until([&] { return !completed.empty(); }));
    EXPECT_EQ(completed[0], std::make_pair(c.success, c.status));
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), c.requests_after);
    // Element 0 is the first case's request in both rounds. rfind with position 0 tests for a
    // prefix, as it can match only at the start.
    EXPECT_EQ(requests[0].rfind("GET /pair?x=1 HTTP/1.1\r\n", 0), 0u) << requests[0];
    EXPECT_NE(requests[0].find("\r\nX-Rz-Pairing: code-1"), std::string::npos) << requests[0];
    EXPECT_NE(requests[0].find("\r\nUser-Agent: Mozilla/5.0"), std::string::npos) << requests[0];
  }
  EXPECT_TRUE(control_.wait_for_call(
      "event NavigationStarting uri=\"" + uri + "\" user=0 redirect=0 -> cancel=1", 5s));
}

TEST_F(FakeEngine, AnUntrustedServerRaisesACertificateErrorAndIsReachedOnlyWhenAllowed) {
  make_web_view();
  rz::test::RawHttpsServer server([](const rz::test::RawRequest&, rz::test::RawConnection& connection) {
    connection.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  });
  // Read by the handler at each raise; the loop sets it before it navigates.
  int action = fake::COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL;
  std::string pem;
  record(fake::call_ICoreWebView2_14_add_ServerCertificateErrorDetected, [&](IUnknown* args) {
    Com certificate;
    ASSERT_EQ(fake::call_ICoreWebView2ServerCertificateErrorDetectedEventArgs_get_ServerCertificate(
                  args, &certificate.p),
              S_OK);
    LPWSTR text = nullptr;
    ASSERT_EQ(fake::call_ICoreWebView2Certificate_ToPemEncoding(certificate.p, &text), S_OK);
    pem = narrow(text);
    CoTaskMemFree(text);
    fake::call_ICoreWebView2ServerCertificateErrorDetectedEventArgs_put_Action(args, action);
  });
  std::vector<BOOL> completed;
  record(fake::call_ICoreWebView2_add_NavigationCompleted, [&](IUnknown* args) {
    BOOL success = FALSE;
    fake::call_ICoreWebView2NavigationCompletedEventArgs_get_IsSuccess(args, &success);
    completed.push_back(success);
  });
  struct Case {
    const char* name;
    int action;
    BOOL success;
    std::size_t requests;
  } cases[] = {
      {"cancelled: no request reaches the server", fake::COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL,
       FALSE, 0},
      {"allowed: the request is sent once", fake::COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW,
       TRUE, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    action = c.action;
    completed.clear();
    // Cleared so that each case must raise the certificate error anew to pass the check on the PEM
    // text.
    pem.clear();
    ASSERT_EQ(fake::call_ICoreWebView2_Navigate(webview_.p, wide(server.origin() + "/page").c_str()), S_OK);
    ASSERT_TRUE(pumped_until([&] { return !completed.empty(); }));
    EXPECT_EQ(completed[0], c.success);
    EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----", 0), 0u) << pem;
    // The server's list is not reset between cases: 0 after the cancelled one, so a total of 1
    // after the allowed one means it was sent exactly once.
    EXPECT_EQ(server.requests().size(), c.requests);
  }
}

TEST_F(FakeEngine, TheControlChannelRaisesPageEventsOnTheEngineThread) {
  make_web_view();
  const DWORD engine_thread = GetCurrentThreadId();
  std::vector<std::string> messages;
  std::string source;
  record(fake::call_ICoreWebView2_add_WebMessageReceived, [&](IUnknown* args) {
    EXPECT_EQ(GetCurrentThreadId(), engine_thread);
    LPWSTR text = nullptr;
    // A message posted as JSON has no string form, so the call fails and the placeholder is
    // recorded. `text` then stays null, which CoTaskMemFree accepts.
    messages.push_back(
        fake::call_ICoreWebView2WebMessageReceivedEventArgs_TryGetWebMessageAsString(args, &text) == S_OK
            ? narrow(text)
            : "(not a string)");
    CoTaskMemFree(text);
    LPWSTR from = nullptr;
    fake::call_ICoreWebView2WebMessageReceivedEventArgs_get_Source(args, &from);
    source = narrow(from);
    CoTaskMemFree(from);
  });
  record(fake::call_ICoreWebView2_add_PermissionRequested, [](IUnknown* args) {
    fake::call_ICoreWebView2PermissionRequestedEventArgs_put_State(args,
                                                                   fake::COREWEBVIEW2_PERMISSION_STATE_DENY);
  });
  // Takes no action of its own; only the count of raises is checked.
  Raised* closing = record(fake::call_ICoreWebView2_add_WindowCloseRequested);

  // The commands are answered from another thread while this one runs its message loop.
  std::atomic<int> answered{0};
  // Each command waits for its answer, while the events it causes are handled on the engine's
  // thread. Sent from that thread, a command would block the loop that has to serve it.
  std::thread commands([&] {
    EXPECT_TRUE(control_.page_message_string("http://127.0.0.1:5/app", "hello \"page\""));
    ++answered;
    EXPECT_TRUE(control_.page_message_json("http://127.0.0.1:5/app", "{\"a\":1}"));
    ++answered;
    EXPECT_TRUE(control_.permission("CAMERA", "http://127.0.0.1:5/app"));
    ++answered;
    EXPECT_TRUE(control_.page_closes());
    ++answered;
    // A kind the fake does not know is answered with an error, and the check below for a single
    // PermissionRequested line is not disturbed by it.
    EXPECT_EQ(control_.command("permission NO_SUCH_KIND http://x/").rfind("error", 0), 0u);
    ++answered;
  });
  // Counts answers, not successes, since a failed EXPECT does not stop the thread. It is an EXPECT
  // here too, so that a timeout still reaches the join; destroying a joinable std::thread ends the
  // process.
  EXPECT_TRUE(pumped_until([&] { return answered == 5; }));
  commands.join();
  EXPECT_EQ(messages, (std::vector<std::string>{"hello \"page\"", "(not a string)"}));
  // Holds the source of the last message, as each one overwrites it.
  EXPECT_EQ(source, "http://127.0.0.1:5/app");
  EXPECT_EQ(closing->raised, 1);
  for (const char* needle :
       {"event WebMessageReceived source=\"http://127.0.0.1:5/app\" string=\"hello \\\"page\\\"\"",
        "event PermissionRequested kind=2 uri=\"http://127.0.0.1:5/app\" -> state=2",
        "event WindowCloseRequested"}) {
    // Exactly one line each: a missing event and one raised twice both fail.
    EXPECT_EQ(control_.calls_containing(needle).size(), 1u) << needle;
  }
}

}  // namespace
