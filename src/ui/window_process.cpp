#include "ui/window_process.hpp"

#include <charconv>
#include <thread>

#include "base/data_dir.hpp"
#include "base/loopback_url.hpp"
#include "base/thread_body.hpp"
#include "platform/process.hpp"
#include "ui/status_server.hpp"

namespace rz::ui {
namespace {

// Decimal digits only: from_chars takes no sign, space or prefix for an unsigned type, and an empty
// text fails.
bool parse_unsigned(std::string_view text, std::uint64_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Where a clicked link may be handed to the system's browser: https only, and no bytes that a desktop
// launcher could misread.
bool is_browser_url(std::string_view url) {
  if (!url.starts_with("https://") || url.size() > kMaxUrlBytes) return false;
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

// `head` followed by `tail`, appended into one reserved string: GCC 12 at -O3 warns falsely
// (-Wrestrict) on the inlined insert of `std::string + std::string&&`.
std::string joined(std::string_view head, std::string_view tail) {
  std::string out;
  out.reserve(head.size() + tail.size());
  out.append(head);
  out.append(tail);
  return out;
}

bool write_frame(platform::NativeHandle frames, char tag, std::uint64_t value) {
  const Frame frame = make_frame(tag, value);
  return platform::write_all(frames, frame);
}

}  // namespace

Frame make_frame(char tag, std::uint64_t value) {
  Frame frame{};
  frame[0] = static_cast<std::byte>(tag);
  for (std::size_t i = 0; i < 8; ++i) frame[1 + i] = static_cast<std::byte>((value >> (8 * i)) & 0xff);
  return frame;
}

std::pair<char, std::uint64_t> read_frame(const Frame& frame) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(frame[1 + i]) << (8 * i);
  return {static_cast<char>(frame[0]), value};
}

std::string busy_check_script(std::uint64_t serial) {
  std::string script = "(() => { const send = (n) => window.ipc.postMessage('rz-busy:";
  script += std::to_string(serial);
  script += ":' + n);\n";
  script += std::string(10, ' ');
  script += "fetch('/api/rz/jobs/busy', { cache: 'no-store' })\n";
  script += std::string(12, ' ');
  script +=
      ".then(r => r.ok ? r.json() : { busy: 0 }).then(d => send(Number(d.busy) || 0)).catch(() => send(0)); "
      "})()";
  return script;
}

std::string busy_question_text(std::uint64_t count) {
  std::string text = "ยังมีงานที่ทำอยู่ ";
  text += std::to_string(count);
  text += " งาน\n";
  text += "ถ้าปิดตอนนี้ งานจะหยุดกลางทาง และต้องกด \"ทำอีกครั้ง\" ทีหลัง";
  text += "\n\n";
  text += "ปิดโปรแกรมเลยไหม?";
  return text;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_busy_message(std::string_view text) {
  if (!text.starts_with(kBusyMessagePrefix)) return std::nullopt;
  text.remove_prefix(kBusyMessagePrefix.size());
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::uint64_t serial = 0;
  std::uint64_t count = 0;
  if (!parse_unsigned(text.substr(0, colon), serial) || !parse_unsigned(text.substr(colon + 1), count)) {
    return std::nullopt;
  }
  return std::pair{serial, count};
}

void WindowLogic::handle_request(const WindowRequest& request) {
  if (window_ == nullptr || !is_allowed_url(request.url, service_origin_)) return;
  current_url_ = request.url;
  current_pairing_ = request.pairing;
  if (is_status_page_url(request.url)) status_url_ = request.url;
  const std::uint64_t generation = ++generation_;
  sign_in_due_ = false;
  sign_in_failed_shown_ = false;
  sign_in_failures_ = 0;
  auto header = pair_header_value(request, service_origin_);
  if (!header) {
    window_->navigate(request.url, std::nullopt);
    return;
  }
  sign_in_url_ = request.url;
  sign_in_header_ = std::move(header);
  // A fresh pairing must not ride on an old member session: drop that cookie before the sign-in page.
  // A request that arrives while the cookie is being removed wins: the sign-in page is then skipped.
  window_->delete_cookies(joined(service_origin_, kSessionPath), std::string(kMemberCookie),
                          [this, generation] {
                            if (generation == generation_) load_sign_in();
                          });
}

void WindowLogic::load_sign_in() {
  sign_in_due_ = true;
  window_->navigate(sign_in_url_, sign_in_header_);
}

void WindowLogic::on_load_failed(std::string_view) {
  if (window_ == nullptr || !sign_in_due_) return;
  if (sign_in_failures_ < kSignInRetryDelays.size()) {
    const std::uint64_t generation = generation_;
    window_->post_after(kSignInRetryDelays[sign_in_failures_++], [this, generation] {
      if (generation == generation_ && sign_in_due_) load_sign_in();
    });
    return;
  }
  // The page stays lost: the status page says so and offers another round. Without a status page to
  // show (a window started again on the sign-in page), the last delay keeps repeating.
  if (status_url_.empty()) {
    const std::uint64_t generation = generation_;
    window_->post_after(kSignInRetryDelays.back(), [this, generation] {
      if (generation == generation_ && sign_in_due_) load_sign_in();
    });
    return;
  }
  sign_in_due_ = false;
  sign_in_failed_shown_ = true;
  current_url_ = joined(status_url_, kSignInFailedFragment);
  window_->navigate(current_url_, std::nullopt);
}

void WindowLogic::on_close_requested() {
  if (window_ == nullptr || guard_ != Guard::kIdle) return;
  if (!current_url_.starts_with(kLoopbackUrlPrefix)) {
    close();
    return;
  }
  ++serial_;
  guard_ = Guard::kWaiting;
  if (!window_->run_script(busy_check_script(serial_))) {
    close();
    return;
  }
  const std::uint64_t serial = serial_;
  window_->post_after(kBusyFallback, [this, serial] { on_busy_reply(serial, 0); });
}

void WindowLogic::on_page_message(std::string_view text, std::string_view page_url) {
  // The bridge is for the launcher's own loopback pages; whatever else the window shows is ignored.
  if (!current_url_.starts_with(kLoopbackUrlPrefix) || url_origin(page_url) != url_origin(current_url_))
    return;
  if (auto reply = parse_busy_message(text)) on_busy_reply(reply->first, reply->second);
  if (text == kSignInRetryMessage && sign_in_failed_shown_) {
    sign_in_failed_shown_ = false;
    sign_in_failures_ = 0;
    current_url_ = sign_in_url_;
    load_sign_in();
  }
}

void WindowLogic::on_busy_reply(std::uint64_t serial, std::uint64_t count) {
  if (guard_ != Guard::kWaiting || serial != serial_) return;
  if (count == 0) {
    guard_ = Guard::kIdle;
    close();
    return;
  }
  guard_ = Guard::kAsking;
  window_->ask_question(std::string(kWindowTitle), busy_question_text(count));
}

void WindowLogic::on_question_answered(bool yes) {
  if (guard_ != Guard::kAsking) return;
  guard_ = Guard::kIdle;
  if (yes) close();
}

void WindowLogic::close() {
  if (window_ != nullptr) window_->close();
}

std::string_view url_origin(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return {};
  const std::size_t end = url.find_first_of("/?#", scheme + 3);
  return url.substr(0, end);
}

NavigationChoice WindowLogic::on_navigation(const PageNavigation& navigation) {
  const bool allowed = is_allowed_url(navigation.url, service_origin_);
  if (navigation.carries_pair_header && navigation.url != joined(service_origin_, kSignInPath)) {
    // The engine copies a request's extra headers onto its redirects; the pairing value is for the
    // sign-in page alone.
    return allowed ? NavigationChoice::kLoadAfresh : NavigationChoice::kIgnore;
  }
  if (allowed) return navigation.new_window ? NavigationChoice::kLoadAfresh : NavigationChoice::kLoad;
  if (navigation.user_clicked && is_browser_url(navigation.url)) return NavigationChoice::kOpenInBrowser;
  // The engine does not say whether a navigation is for the window or for a frame inside the page:
  // on_main_document keeps a foreign document out of the window itself.
  return navigation.new_window ? NavigationChoice::kIgnore : NavigationChoice::kLoad;
}

bool WindowLogic::on_main_document(std::string_view url) {
  if (!is_allowed_url(url, service_origin_)) return false;
  // The sign-in flow's pages come from the service; a loopback page still arriving is an earlier load.
  if (url_origin(url) == service_origin_) sign_in_due_ = false;
  return true;
}

bool WindowLogic::on_download(std::string_view url) { return is_allowed_url(url, service_origin_); }

void WindowLogic::on_content_ended(std::string_view page_url) {
  if (window_ == nullptr) return;
  const Instant now = clock_.now();
  if (last_content_end_ && now - *last_content_end_ < kContentCrashWindow) {
    crashed_out_ = true;
    close();
    return;
  }
  last_content_end_ = now;
  const std::string url = is_allowed_url(page_url, service_origin_) ? std::string(page_url) : current_url_;
  if (url.empty()) return;
  // The member cookie was dropped when the sign-in page was first asked for; a reload keeps the
  // session that may have started since.
  const auto header = pair_header_value({url, current_pairing_, 0}, service_origin_);
  if (header && url == sign_in_url_) {
    load_sign_in();
    return;
  }
  window_->navigate(url, header);
}

int run_window_process(const WindowProcessSetup& setup) {
  // Frames go to the original standard output; anything a library prints goes to standard error.
  const platform::ScopedFd reserved = platform::reserve_standard_output();
  if (!reserved.is_valid()) return kExitWindowClosed;
  const platform::NativeHandle frames = reserved.get();

  // These live until the process ends: the reader and watcher threads stay blocked in their reads
  // and may still post to the window after its loop has ended.
  auto* reader =
      new RequestReader([](std::span<std::byte> buffer) { return platform::read_standard_input(buffer); });
  std::optional<WindowRequest> first = reader->next();
  if (!first || !is_allowed_url(first->url, setup.service_origin)) return kExitWindowClosed;

  if (!setup.backend.engine_available || !setup.backend.engine_available()) {
    write_frame(frames, kFrameMissing, 0);
    return kExitWindowClosed;
  }

  auto data_dir = resolve_data_directory();
  if (!data_dir) return kExitWindowClosed;

  std::optional<platform::ProcessWatch> launcher;
  if (first->launcher_pid != 0 && first->launcher_pid != platform::current_process_id()) {
    auto watch = platform::ProcessWatch::open(first->launcher_pid);
    if (!watch) return kExitWindowClosed;
    launcher = std::move(*watch);
  }

  auto* logic = new WindowLogic(setup.service_origin);
  WebWindowOptions options;
  options.title = std::string(kWindowTitle);
  options.width = kWindowWidth;
  options.height = kWindowHeight;
  options.min_width = kWindowMinWidth;
  options.min_height = kWindowMinHeight;
  options.user_data_dir = *data_dir / kUserDataFolder;
  options.extra_ca_file = setup.extra_ca_file;
  auto created = setup.backend.create(options, *logic);
  if (!created) return kExitWindowClosed;
  WebWindow* window = created->release();
  logic->attach(window);

  if (launcher) {
    std::thread([watch = std::move(*launcher), window]() mutable {
      run_thread_body(nullptr, kLauncherWatchFailed, [&] { watch.wait(); });
      // Also when the wait itself failed: a window without its launcher must not stay.
      run_thread_body(nullptr, kLauncherWatchFailed, [&] { window->post([window] { window->close(); }); });
    }).detach();
  }

  logic->handle_request(*first);
  if (!write_frame(frames, kFrameReady, window->native_handle())) {
    window->close();
    return kExitWindowClosed;
  }

  std::thread([reader, window, logic] {
    // A failure stops the reading, as the end of the input does; the window stays.
    run_thread_body(nullptr, kRequestReaderFailed, [&] {
      while (auto request = reader->next()) {
        window->post([logic, request = std::move(*request)] { logic->handle_request(request); });
      }
    });
  }).detach();

  window->run();
  return logic->crashed_out() ? kExitContentCrashed : kExitWindowClosed;
}

}  // namespace rz::ui
