/*
 * Turns a PEM bundle into a memory store and a chain engine with that store as its exclusive root,
 * then judges server certificates against it. The ExtraCaTrust constructor reads the file, fills
 * the store and creates the engine in that order; a failure at any step leaves engine_ null, which
 * makes accepts() refuse. server_chain_accepted builds the chain first and applies the TLS policy
 * only to a chain without errors.
 */
#include "platform/extra_ca_win.hpp"

#include <cstddef>
#include <fstream>
#include <iterator>

namespace rz::platform {
namespace {

// Size of CERT_CHAIN_ENGINE_CONFIG up to hExclusiveTrustedPeople: the layout with an exclusive root
// that every system with one accepts (the later field dwExclusiveFlags is not needed here).
constexpr DWORD kChainEngineConfigSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);

// A file that cannot be opened gives an empty string, which the constructor treats like an empty
// file.
std::string read_whole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

HCERTSTORE pem_certificate_store(std::string_view pem) {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (store == nullptr) return nullptr;
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  int added = 0;
  for (std::size_t pos = pem.find(kBegin); pos != std::string_view::npos; pos = pem.find(kBegin, pos)) {
    const std::size_t end = pem.find(kEnd, pos);
    if (end == std::string_view::npos) break;
    const std::string_view block = pem.substr(pos, end + kEnd.size() - pos);
    // Moved on before decoding, so that a block skipped by continue is not found again.
    pos = end + kEnd.size();
    // The first call only asks for the decoded size; the second fills der and sets size to the
    // bytes written.
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                              nullptr, &size, nullptr, nullptr))
      continue;
    std::string der(size, '\0');
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                              reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr))
      continue;
    // Kept in order (ALWAYS, not REPLACE): the first certificate of a server's PEM is the server's.
    if (CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                         size, CERT_STORE_ADD_ALWAYS, nullptr))
      ++added;
  }
  // The empty store is closed here, so the caller has something to close only when the result is
  // not null.
  if (added == 0) {
    CertCloseStore(store, 0);
    return nullptr;
  }
  return store;
}

bool server_chain_accepted(HCERTCHAINENGINE engine, PCCERT_CONTEXT server, HCERTSTORE presented,
                           const std::wstring& host) {
  if (server == nullptr || host.empty()) return false;
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(engine, server, nullptr, presented, &para, 0, nullptr, &chain)) return false;
  // The chain's own status first: some policy checks pass a chain that does not reach a trusted root
  // (CERT_TRUST_IS_PARTIAL_CHAIN) as long as nothing in it is broken.
  bool ok = chain->TrustStatus.dwErrorStatus == CERT_TRUST_NO_ERROR;
  if (ok) {
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    // The return value says only whether the policy could be checked; the verdict is in
    // status.dwError, so both are needed.
    ok = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) &&
         status.dwError == 0;
  }
  // Reached on acceptance and refusal alike, since the chain is owned here once it has been built.
  CertFreeCertificateChain(chain);
  return ok;
}

ExtraCaTrust::ExtraCaTrust(const std::filesystem::path& ca_file) {
  const std::string pem = read_whole(ca_file);
  if (pem.empty()) return;
  roots_ = pem_certificate_store(pem);
  if (roots_ == nullptr) return;
  CERT_CHAIN_ENGINE_CONFIG config{};
  config.cbSize = kChainEngineConfigSize;
  config.hExclusiveRoot = roots_;
  if (!CertCreateCertificateChainEngine(&config, &engine_)) engine_ = nullptr;
}

ExtraCaTrust::~ExtraCaTrust() {
  // The engine is freed before the store it was built on; either is null when the constructor
  // stopped early.
  if (engine_ != nullptr) CertFreeCertificateChainEngine(engine_);
  if (roots_ != nullptr) CertCloseStore(roots_, 0);
}

}  // namespace rz::platform
