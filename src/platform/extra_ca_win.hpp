#pragma once
// Windows only, for the backend files that check a TLS server themselves (the WinHTTP client, the
// web view's certificate event): the extra CA of development and test builds as a certificate chain
// engine whose only trusted roots are that bundle's certificates, and the check of a server's chain
// against it with the TLS server policy for a host name. Release builds have no extra CA and never
// make one.
#include <windows.h>

#include <wincrypt.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace rz::platform {

// The certificates of PEM text, in order, in a new memory store; null when it holds none. The caller
// closes the store (CertCloseStore).
HCERTSTORE pem_certificate_store(std::string_view pem);

// True when `server`, with the further certificates of `presented` (may be null), chains through
// `engine` to a trusted root with nothing in the chain broken, and is fit for a TLS server of `host`
// (the host name check, dates, the server-authentication usage).
bool server_chain_accepted(HCERTCHAINENGINE engine, PCCERT_CONTEXT server, HCERTSTORE presented,
                           const std::wstring& host);

class ExtraCaTrust {
 public:
  // Reads the PEM bundle; an unreadable file or one without a certificate leaves it unusable.
  explicit ExtraCaTrust(const std::filesystem::path& ca_file);
  ~ExtraCaTrust();
  ExtraCaTrust(const ExtraCaTrust&) = delete;
  ExtraCaTrust& operator=(const ExtraCaTrust&) = delete;

  bool usable() const { return engine_ != nullptr; }

  // server_chain_accepted with the bundle's certificates as the only roots.
  bool accepts(PCCERT_CONTEXT server, HCERTSTORE presented, const std::wstring& host) const {
    return engine_ != nullptr && server_chain_accepted(engine_, server, presented, host);
  }

 private:
  HCERTSTORE roots_ = nullptr;
  HCERTCHAINENGINE engine_ = nullptr;
};

}  // namespace rz::platform
