// The window backend on GTK 3 + WebKitGTK 4.1 (X11 preferred, so that the launcher can raise the
// window by its X11 id).
#include "ui/web_window_webkitgtk.hpp"

#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ui/window_request.hpp"

namespace rz::ui {
namespace {

// Drives one GTK window holding one WebKitGTK web view and turns the engine's signals into calls
// on WebWindowEvents, whose answers steer navigation, documents and downloads. A navigate() call
// stores the url and header, may first check the server against the extra CA, and then reaches
// load_last(), which sends the request. Callbacks get the window object as a raw pointer;
// asynchronous jobs are heap records freed by their last callback. Counters tell a current load
// from one that was replaced, and closed_ stops late work from reaching the logic. GTK must be
// initialised through init_gtk() before any window or dialog is made.
constexpr const char* kIpcHandler = "rzipc";

// How long the check of a server against the extra CA may take before the load goes ahead anyway.
constexpr guint kServerCheckSeconds = 5;

// The save dialog of a download.
constexpr std::string_view kSaveDialogTitle = "RZ Quillmoth";
constexpr const char* kCancelLabel = "ยกเลิก";
constexpr const char* kSaveLabel = "บันทึก";

// window.ipc for every top-level page, bridged to the script message handler above (the counterpart
// of the WebView2 message channel, window.chrome.webview.postMessage).
constexpr const char* kIpcScript =
    "Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: s => "
    "window.webkit.messageHandlers.rzipc.postMessage(s) }) });";

// Runs the initialisation once per process and remembers its result, so after a failure later
// calls return false without trying the display again.
bool init_gtk() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    // Must come before gtk_init_check, which opens the display. The list is tried in order: X11
    // first, then whatever other backend GDK has, so a Wayland session with no X server still gets
    // a window, though native_handle() then returns 0.
    gdk_set_allowed_backends("x11,*");
    ok = gtk_init_check(nullptr, nullptr) != FALSE;
  });
  return ok;
}

// WebKit runs page content in a helper program installed beside its library
// (<libdir>/webkit2gtk-4.1/WebKitWebProcess); without it no web view can show anything.
bool webkit_engine_available() {
  // Asks the dynamic linker which file webkit_web_view_new was loaded from, so the helper is
  // looked for beside the library really in use rather than at a fixed path. No display is needed
  // for this.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&webkit_web_view_new), &info) == 0 || info.dli_fname == nullptr)
    return false;
  const std::filesystem::path library(info.dli_fname);
  std::error_code ec;
  // A library at /usr/lib/libwebkit2gtk-4.1.so.0 leads to
  // /usr/lib/webkit2gtk-4.1/WebKitWebProcess. With the error code passed in, a directory that
  // cannot be read counts as "not there" instead of throwing.
  return std::filesystem::exists(library.parent_path() / "webkit2gtk-4.1" / "WebKitWebProcess", ec);
}

// The GLib callback behind post() and post_after(). It only runs the task; the memory is released
// by delete_task, which GLib calls when the source is removed.
gboolean run_task_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // Removes the source after one run; returning the opposite value would repeat the task for as
  // long as the loop runs.
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// The logic sees this class only as a WebWindow. The constructor builds and shows the whole
// window, run() enters the loop, and close() hides the window and ends the loop without destroying
// the widgets.
class GtkWebWindow final : public WebWindow {
 public:
  GtkWebWindow(const WebWindowOptions& options, WebWindowEvents& events) : events_(events) {
    if (!options.extra_ca_file.empty()) {
      GError* error = nullptr;
      // When the file cannot be read the result is null, and extra_ca_ stays null just as if no
      // file had been given: both check_server_first() and on_tls_errors() then do nothing, and
      // certificates are judged by the engine alone.
      extra_ca_ = g_tls_file_database_new(options.extra_ca_file.c_str(), &error);
      if (error != nullptr) g_error_free(error);
    }

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), options.width, options.height);
    gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
    gtk_window_set_decorated(GTK_WINDOW(window_), TRUE);
    GdkGeometry hints{};
    hints.min_width = options.min_width;
    hints.min_height = options.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    // The object itself is the user data here and in the connections below, so it must stay at one
    // address and outlive the signals that carry it.
    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkWebWindow::on_delete), this);

    std::error_code ec;
    std::filesystem::create_directories(options.user_data_dir, ec);  // the cookie store opens its file there
    const std::string data_dir = options.user_data_dir.string();
    const std::string cache_dir = (options.user_data_dir / "cache").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    // Cookies go to a file in the user data directory, so a sign-in can survive a restart of the
    // program. The cookie manager belongs to the data manager, so it is configured before the
    // local reference is dropped; the context holds its own.
    const std::string cookies = (options.user_data_dir / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    g_object_unref(data);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Connected before the handler is registered, so that no message can arrive without a
    // receiver. The name after "::" must equal kIpcHandler and the handler name used inside
    // kIpcScript; if one of the three differs, messages from the page are lost.
    g_signal_connect(content, "script-message-received::rzipc", G_CALLBACK(&GtkWebWindow::on_script_message),
                     this);
    webkit_user_content_manager_register_script_message_handler(content, kIpcHandler);
    WebKitUserScript* script =
        webkit_user_script_new(kIpcScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    // Playback without a click is gated twice, by the autoplay policy here and by the gesture
    // setting below. Both are opened, so that a page may start sound or video by itself.
    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    // Context, content manager and policies are passed at construction because the view takes them
    // only then. The view keeps its own references, so the local ones are released right after.
    view_ =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                     content, "website-policies", policies, nullptr));
    g_object_unref(policies);
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(&GtkWebWindow::on_tls_errors), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkWebWindow::on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkWebWindow::on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(&GtkWebWindow::on_load_failed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkWebWindow::on_content_terminated), this);
    // In this API downloads are announced by the web context and not by the view, which is why
    // this handler is connected to context_.
    g_signal_connect(context_, "download-started", G_CALLBACK(&GtkWebWindow::on_download_started), this);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
  }

  ~GtkWebWindow() override {
    if (extra_ca_ != nullptr) g_object_unref(extra_ca_);
  }

  platform::NativeWindow native_handle() const override {
    // The GdkWindow exists only once the widget is realised; the constructor's gtk_widget_show_all
    // sees to that. On a display that is not X11 there is no XID to give, hence 0.
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return 0;
    return static_cast<platform::NativeWindow>(GDK_WINDOW_XID(gdk));
  }

  void navigate(const std::string& url, const std::optional<std::string>& pair_header) override {
    // Url and header are stored rather than passed along, because the load may start later, from
    // check_done(), or be repeated from on_tls_errors(); both go through load_last(), which reads
    // these fields.
    last_url_ = url;
    last_header_ = pair_header;
    // Raised before the server check starts, since the check records this number to find out later
    // whether it still belongs to the newest navigation.
    ++navigation_;
    if (!check_server_first(url)) load_last();
  }

  void delete_cookies(const std::string& url, const std::string& name, std::function<void()> done) override {
    // The job belongs to the callback chain: on_cookies_listed(), then on_cookie_deleted() once
    // per match, and finish() deletes it.
    auto* job = new CookieJob{this, name, std::move(done), 0};
    WebKitCookieManager* cookies =
        webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(context_));
    webkit_cookie_manager_get_cookies(cookies, url.c_str(), nullptr, &GtkWebWindow::on_cookies_listed, job);
  }

  void open_in_browser(const std::string& url) override {
    // Asynchronous, so that a slow browser start does not stall the event loop.
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, &GtkWebWindow::on_browser_launched,
                                            nullptr);
  }

  bool run_script(const std::string& script) override {
    if (closed_) return false;
    // No callback is given, so true means only that the script was handed to the engine; an
    // exception in the script is not reported here. The explicit length spares the engine from
    // looking for the terminating null.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return true;
  }

  void ask_question(const std::string& caption, const std::string& text) override {
    // The text goes through "%s", so a percent sign in it is shown and not read as a format. The
    // dialog is modal but not run in a nested loop: this method returns at once and
    // on_question_response() delivers the answer.
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_DESTROY_WITH_PARENT,
                                               GTK_MESSAGE_WARNING, GTK_BUTTONS_YES_NO, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
    g_signal_connect(dialog, "response", G_CALLBACK(&GtkWebWindow::on_question_response), this);
    gtk_widget_show_all(dialog);
  }

  void post(std::function<void()> task) override {
    // g_idle_add_full may be called from any thread and attaches to the default main context,
    // which is what makes post() thread-safe. The default priority replaces the usual idle one, so
    // tasks are not held back until redrawing is done. Ownership of the heap copy passes to GLib.
    g_idle_add_full(G_PRIORITY_DEFAULT, &run_task_once, new std::function<void()>(std::move(task)),
                    &delete_task);
  }

  void post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    // Takes whole milliseconds as an unsigned number, so the delay must not be negative. The task
    // runs no earlier than that, and later when the loop is busy.
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), &run_task_once,
                       new std::function<void()>(std::move(task)), &delete_task);
  }

  void close() override {
    if (closed_) return;
    // Set before the loop is told to quit: callbacks still on their way test it and stay quiet,
    // and a run() that comes after close() returns at once instead of waiting in a loop nobody
    // will end.
    closed_ = true;
    gtk_widget_hide(window_);
    // gtk_main_quit is valid only while gtk_main is running; close() may also be called before
    // run().
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  void run() override {
    if (!closed_) gtk_main();
  }

 private:
  struct CookieJob {
    GtkWebWindow* self;
    std::string name;
    std::function<void()> done;
    // Deletions requested and not yet answered. With two matching cookies it climbs to 2 and the
    // second answer brings it to 0, which finishes the job.
    int pending;
  };

  // One check of a server's certificate against the extra CA, for the navigation it holds back.
  struct ServerCheck {
    GtkWebWindow* self;
    // The value of navigation_ when the check began, compared again in check_done().
    std::uint64_t navigation;
    std::string host;
    guint16 port;
    std::string key;  // "host:port"
    // Null until the TCP connection is wrapped for TLS; check_done() closes and releases it when
    // set.
    GIOStream* tls = nullptr;
  };

  // With an extra CA, the certificate of an https server is checked against it before the engine
  // loads from it, and accepted for its host when it chains to the CA. Left to the engine, such a
  // certificate fails the load first and is accepted in the certificate-error signal; when the
  // window already shows a page, the engine sometimes reports that failed load as cancelled
  // instead, and the page is lost. True when the check started and will load the navigation.
  bool check_server_first(const std::string& url) {
    // False from any of these tests means no check was started, so navigate() loads at once. That
    // covers a window without an extra CA, plain http, a url that cannot be parsed or has no host,
    // and a server accepted earlier.
    if (extra_ca_ == nullptr || !url.starts_with("https://")) return false;
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) return false;
    const std::string host = g_uri_get_host(uri) != nullptr ? g_uri_get_host(uri) : "";
    const int port = g_uri_get_port(uri) > 0 ? g_uri_get_port(uri) : 443;
    g_uri_unref(uri);
    if (host.empty()) return false;
    std::string key = host + ":" + std::to_string(port);
    if (accepted_servers_.contains(key)) return false;
    // From here the callbacks own the record. Each path through them ends in check_done(), which
    // deletes it and releases the navigation it holds back.
    auto* check = new ServerCheck{this, navigation_, host, static_cast<guint16>(port), std::move(key)};
    GSocketClient* client = g_socket_client_new();
    g_socket_client_set_timeout(client, kServerCheckSeconds);
    g_socket_client_connect_to_host_async(client, check->host.c_str(), check->port, nullptr,
                                          &GtkWebWindow::on_check_connected, check);
    // The pending operation keeps its own reference to the client, so the local one can go now.
    g_object_unref(client);
    return true;
  }

  static void on_check_connected(GObject* source, GAsyncResult* result, gpointer data) {
    auto* check = static_cast<ServerCheck*>(data);
    GSocketConnection* connection =
        g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(source), result, nullptr);
    // Errors are not told apart: refused, timed out or unknown host all end the check, and the
    // load goes ahead without an accepted certificate.
    if (connection == nullptr) return check_done(check);
    // The identity carries the host name into the handshake, where the certificate must match it;
    // a certificate from the extra CA issued for another host does not pass.
    GSocketConnectable* identity = g_network_address_new(check->host.c_str(), check->port);
    check->tls = g_tls_client_connection_new(G_IO_STREAM(connection), identity, nullptr);
    g_object_unref(identity);
    g_object_unref(connection);
    if (check->tls == nullptr) return check_done(check);
    // Verified against the extra CA alone, for the host's name or address.
    g_tls_connection_set_database(G_TLS_CONNECTION(check->tls), check->self->extra_ca_);
    g_tls_connection_handshake_async(G_TLS_CONNECTION(check->tls), G_PRIORITY_DEFAULT, nullptr,
                                     &GtkWebWindow::on_check_handshake, check);
  }

  static void on_check_handshake(GObject* source, GAsyncResult* result, gpointer data) {
    auto* check = static_cast<ServerCheck*>(data);
    // The handshake succeeds only when the certificate verifies against the database set before,
    // so reaching the inside of this branch is the proof that it chains to the extra CA.
    if (g_tls_connection_handshake_finish(G_TLS_CONNECTION(source), result, nullptr) != FALSE) {
      GTlsCertificate* certificate = g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(source));
      if (certificate != nullptr) {
        webkit_web_context_allow_tls_certificate_for_host(check->self->context_, certificate,
                                                          check->host.c_str());
        // Remembered for the life of the window, so the next navigate() to this host and port
        // skips the check and loads directly.
        check->self->accepted_servers_.insert(check->key);
      }
    }
    check_done(check);
  }

  // Loads the navigation the check held back, unless a later one replaced it. A server that could not
  // be checked is left to the engine (and to the certificate-error signal).
  static void check_done(ServerCheck* check) {
    GtkWebWindow* self = check->self;
    if (check->tls != nullptr) {
      g_io_stream_close(check->tls, nullptr, nullptr);
      g_object_unref(check->tls);
    }
    // Worked out before the record is deleted. If navigate() ran twice, the first check holds 1
    // while navigation_ is 2, so it loads nothing; the second holds 2 and loads. Without this, a
    // slow first check would load the newer url a second time.
    const bool current = check->navigation == self->navigation_;
    delete check;
    if (current && !self->closed_) self->load_last();
  }

  void load_last() {
    // Raised before the request is made. Until the engine reports the new load as started,
    // started_serial_ lags behind, and a late failure of the replaced load can be recognised by
    // that.
    ++load_serial_;
    WebKitURIRequest* request = webkit_uri_request_new(last_url_.c_str());
    // Assigned on each load, so a plain load also clears the mark left by an earlier load with the
    // header that never committed.
    pair_load_pending_ = last_header_.has_value();
    if (last_header_) {
      // Null for a url that is not HTTP, where there are no headers to set.
      SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
      if (headers != nullptr)
        soup_message_headers_replace(headers, std::string(kPairHeader).c_str(), last_header_->c_str());
    }
    webkit_web_view_load_request(view_, request);
    g_object_unref(request);
  }

  // GTK destroys the window after this signal unless the handler returns TRUE, and the logic would
  // then be left with a dead widget.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<GtkWebWindow*>(data)->events_.on_close_requested();
    return TRUE;  // the logic decides; close() ends the loop
  }

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Only strings are passed on; a page that posts a number or an object is ignored without an
    // answer.
    if (!jsc_value_is_string(value)) return;
    // This copy is ours to free, while the page address below is borrowed from the view. The
    // address is read here, on the native side, so the page's message cannot choose it.
    char* text = jsc_value_to_string(value);
    const char* page = webkit_web_view_get_uri(self->view_);
    self->events_.on_page_message(text != nullptr ? text : "", page != nullptr ? page : "");
    g_free(text);
  }

  // Serves two kinds of question: a response that has arrived, and a navigation or new window
  // about to begin. Returning TRUE tells WebKit the decision has been made here; FALSE leaves it
  // to the engine's default.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // Images, scripts and frames inside the page are left to the engine; only the window's own
      // document is put to the logic.
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
      if (self->events_.on_main_document(uri != nullptr ? uri : ""))
        return FALSE;  // the engine's own handling
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    PageNavigation navigation;
    const char* uri = webkit_uri_request_get_uri(request);
    navigation.url = uri != nullptr ? uri : "";
    // Both conditions are needed: a script can follow a link as well, and such a navigation has
    // the link type but no user gesture behind it.
    navigation.user_clicked =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_is_user_gesture(action);
    navigation.new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    navigation.redirect = webkit_navigation_action_is_redirect(action) != FALSE;
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const bool header_on_request =
        headers != nullptr &&
        soup_message_headers_get_one(headers, std::string(kPairHeader).c_str()) != nullptr;
    // After a redirect the new request may no longer show the header, so the pending mark stands
    // in for it. Example: a load sent with the header is redirected before it commits; redirect
    // and pair_load_pending_ are both true, and the result is true even if the request has no such
    // header. After the commit the same redirect gives false.
    navigation.carries_pair_header = header_on_request || (navigation.redirect && self->pair_load_pending_);
    switch (self->events_.on_navigation(navigation)) {
      case NavigationChoice::kLoad:
        webkit_policy_decision_use(decision);
        break;
      case NavigationChoice::kIgnore:
        webkit_policy_decision_ignore(decision);
        break;
      case NavigationChoice::kOpenInBrowser:
        webkit_policy_decision_ignore(decision);
        self->open_in_browser(navigation.url);
        break;
      case NavigationChoice::kLoadAfresh:
        webkit_policy_decision_ignore(decision);
        // Posted, so that the new load starts only after this handler has returned and the old one
        // is dropped. Passing no header makes the new request plain, and the window may have been
        // closed in between, hence the test.
        self->post([self, url = navigation.url] {
          if (!self->closed_) self->navigate(url, std::nullopt);
        });
        break;
    }
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    // Ties the engine's load to the request that load_last() made last; on_load_failed() compares
    // the two numbers.
    if (event == WEBKIT_LOAD_STARTED) self->started_serial_ = self->load_serial_;
    // Once the sign-in page has committed, later redirects are the page's own.
    if (event == WEBKIT_LOAD_COMMITTED) self->pair_load_pending_ = false;
  }

  // A main-frame load that failed: reported unless a later load of the window replaced it or the
  // logic's own policy decision stopped it (a redirect loaded afresh, a download).
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                                 gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    // Example: load 1 has started, then navigate() makes load_serial_ 2. A failure of load 1
    // arriving now finds 1 against 2 and is dropped; once load 2 has started both are 2, and its
    // failure is reported.
    if (self->closed_ || self->started_serial_ != self->load_serial_) return FALSE;
    // Turning a load away with webkit_policy_decision_ignore, or turning it into a download,
    // surfaces here as a policy error. Reporting it would make the logic treat its own decision as
    // a broken connection.
    if (error != nullptr && error->domain == WEBKIT_POLICY_ERROR) return FALSE;
    const std::string url = failing_uri != nullptr ? failing_uri : "";
    // Reported from a fresh loop turn, so the logic may call navigate() or close() without being
    // inside the engine's signal. The url is copied because the engine's string is valid only
    // during this call.
    self->post([self, url] {
      if (!self->closed_) self->events_.on_load_failed(url);
    });
    return FALSE;  // the engine's error page stays until the logic loads something else
  }

  static void on_content_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    // The address is copied now, as the view may show another one by the time the task runs.
    self->post([self, page = std::string(uri != nullptr ? uri : "")] {
      if (!self->closed_) self->events_.on_content_ended(page);
    });
  }

  static void on_browser_launched(GObject*, GAsyncResult* result, gpointer) {
    // The finish call collects the outcome, and the error it may hand over has to be freed here.
    GError* error = nullptr;
    g_app_info_launch_default_for_uri_finish(result, &error);
    if (error != nullptr) g_error_free(error);  // no browser: the link simply does not open
  }

  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    // The first of two questions to the logic, asked with the address that was requested.
    // on_decide_destination() asks again with the address that answered, which differs after a
    // redirect.
    if (!self->events_.on_download(uri != nullptr ? uri : "")) {
      webkit_download_cancel(download);
      return;
    }
    g_signal_connect(download, "decide-destination", G_CALLBACK(&GtkWebWindow::on_decide_destination), self);
  }

  // The user picks where a download goes, starting in their download folder; nothing is written
  // anywhere without that choice.
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    WebKitURIResponse* response = webkit_download_get_response(download);
    const char* from = response != nullptr ? webkit_uri_response_get_uri(response) : nullptr;
    // A response without an address cannot be judged by the logic, so it is cancelled like a
    // refused one. TRUE says the destination has been dealt with, which keeps WebKit from picking
    // one itself.
    if (self->closed_ || from == nullptr || !self->events_.on_download(from)) {
      webkit_download_cancel(download);
      return TRUE;
    }
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        std::string(kSaveDialogTitle).c_str(), GTK_WINDOW(self->window_), GTK_FILE_CHOOSER_ACTION_SAVE,
        kCancelLabel, GTK_RESPONSE_CANCEL, kSaveLabel, GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    // Not every account has a download folder configured; the home directory is the fallback.
    gtk_file_chooser_set_current_folder(chooser, folder != nullptr ? folder : g_get_home_dir());
    if (suggested_name != nullptr) gtk_file_chooser_set_current_name(chooser, suggested_name);
    // Blocks this handler in a nested loop until the user answers. Posted tasks and other signals
    // still run meanwhile, so the window's state may change while the dialog is open.
    const bool accepted = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT;
    // Read before the dialog is destroyed, and as a URI rather than a path, because that is the
    // form this WebKitGTK API takes for a destination.
    char* target = accepted ? gtk_file_chooser_get_uri(chooser) : nullptr;
    gtk_widget_destroy(dialog);
    if (target == nullptr) {
      webkit_download_cancel(download);
      return TRUE;
    }
    webkit_download_set_allow_overwrite(download, TRUE);  // the dialog has asked already
    webkit_download_set_destination(download, target);
    g_free(target);
    return TRUE;
  }

  static void on_question_response(GtkDialog* dialog, gint response, gpointer data) {
    // Removed first, so that the logic can ask another question or close the window from its
    // answer.
    gtk_widget_destroy(GTK_WIDGET(dialog));
    // Anything but Yes counts as No, including closing the dialog with Escape or its title bar.
    static_cast<GtkWebWindow*>(data)->events_.on_question_answered(response == GTK_RESPONSE_YES);
  }

  // A server certificate is accepted beyond the system's trust only when it chains to the extra CA
  // of a development build; then the same request is loaded again.
  static gboolean on_tls_errors(WebKitWebView*, gchar* failing_uri, GTlsCertificate* certificate,
                                GTlsCertificateFlags, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (self->extra_ca_ == nullptr || certificate == nullptr) return FALSE;
    GUri* uri = g_uri_parse(failing_uri, G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) return FALSE;
    const std::string host = g_uri_get_host(uri) != nullptr ? g_uri_get_host(uri) : "";
    const int port = g_uri_get_port(uri);
    g_uri_unref(uri);
    GSocketConnectable* identity =
        g_network_address_new(host.c_str(), static_cast<guint16>(port > 0 ? port : 443));
    // The result is a set of problems found, and zero means none: the chain ends at the extra CA
    // and the certificate fits the host given as identity.
    const GTlsCertificateFlags flags =
        g_tls_database_verify_chain(self->extra_ca_, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
                                    identity, nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
    g_object_unref(identity);
    if (flags != 0 || host.empty()) return FALSE;
    webkit_web_context_allow_tls_certificate_for_host(self->context_, certificate, host.c_str());
    // Only the window's latest navigation is repeated, with its header, since last_header_ is
    // still stored. A failure at some other address must not send the window back to last_url_.
    if (self->last_url_ == failing_uri) self->load_last();
    return TRUE;
  }

  static void on_cookies_listed(GObject* source, GAsyncResult* result, gpointer data) {
    auto* job = static_cast<CookieJob*>(data);
    auto* manager = WEBKIT_COOKIE_MANAGER(source);
    // A failed listing gives an empty list, so the job falls through to finish() and the caller
    // still goes on.
    GList* list = webkit_cookie_manager_get_cookies_finish(manager, result, nullptr);
    for (GList* item = list; item != nullptr; item = item->next) {
      auto* cookie = static_cast<SoupCookie*>(item->data);
      if (job->name == soup_cookie_get_name(cookie)) {
        // Counted before each request. The answers come from later loop turns, so the count cannot
        // fall back to 0 while this loop is still adding to it.
        ++job->pending;
        webkit_cookie_manager_delete_cookie(manager, cookie, nullptr, &GtkWebWindow::on_cookie_deleted, job);
      }
    }
    g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    // With no match there will be no on_cookie_deleted() call, so the job has to be finished here.
    if (job->pending == 0) finish(job);
  }

  static void on_cookie_deleted(GObject* source, GAsyncResult* result, gpointer data) {
    auto* job = static_cast<CookieJob*>(data);
    // The outcome is not looked at: a cookie that could not be deleted still counts as answered,
    // otherwise done would never be called.
    webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
    if (--job->pending == 0) finish(job);
  }

  static void finish(CookieJob* job) {
    // After close() the continuation is dropped, but the job is freed either way.
    if (!job->self->closed_) job->done();
    delete job;
  }

  // Borrowed from the caller of create; it must outlive this window and its pending callbacks.
  WebWindowEvents& events_;
  GtkWidget* window_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Owned and released in the destructor. Null switches off all handling of the extra CA.
  GTlsDatabase* extra_ca_ = nullptr;
  std::string last_url_;
  std::optional<std::string> last_header_;
  std::uint64_t navigation_ = 0;            // counts navigate() calls
  std::uint64_t load_serial_ = 0;           // counts loads the window started itself
  std::uint64_t started_serial_ = 0;        // load_serial_ when the engine's current load started
  std::set<std::string> accepted_servers_;  // "host:port" accepted through the extra CA
  bool pair_load_pending_ = false;          // a load with the pairing header has not committed yet
  bool closed_ = false;
};

bool show_gtk_warning(std::string_view caption, std::string_view text) {
  if (!init_gtk()) return false;
  // Copied because a string_view need not end in a null character, which the GTK calls require.
  const std::string body(text);
  const std::string title(caption);
  // Has no parent, since it may be shown when there is no app window, and runs its own loop until
  // it is answered.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK,
                                             "%s", body.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dialog));
  // Destroying only queues the work of taking the dialog off the screen. No main loop may be
  // running here, so the waiting events are handled by hand below; otherwise the dialog could stay
  // visible.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return true;
}

}  // namespace

WebWindowBackend webkitgtk_backend() {
  WebWindowBackend backend;
  backend.engine_available = &webkit_engine_available;
  // The display is opened here and not in webkitgtk_backend(), so that asking for the backend or
  // testing the engine works without one.
  backend.create = [](const WebWindowOptions& options,
                      WebWindowEvents& events) -> Result<std::unique_ptr<WebWindow>> {
    if (!init_gtk()) return fail(kWindowCreate, "no display");
    std::unique_ptr<WebWindow> window = std::make_unique<GtkWebWindow>(options, events);
    return window;
  };
  return backend;
}

// Shares the one-time initialisation with window creation and the message box, so asking after a
// failed window repeats the stored answer.
bool webkitgtk_open_display() { return init_gtk(); }

bool webkitgtk_show_warning(std::string_view caption, std::string_view text) {
  return show_gtk_warning(caption, text);
}

}  // namespace rz::ui
