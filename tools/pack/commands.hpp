#pragma once
// The commands of quillmoth-pack. Each takes the arguments after the command word and returns the
// process exit code: 0 success, 1 failure (a refused input or a package that does not verify),
// 2 usage error.
#include <ostream>
#include <span>
#include <string>

namespace rz::pack {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// keygen SECRET_KEY_FILE: writes the secret key there and the public key to SECRET_KEY_FILE.pub
int run_keygen(std::span<const std::string> args, std::ostream& out, std::ostream& err);
// pack --key FILE --edition E --version V --min-launcher M --entry PATH [--arg A]...
//      --health-port N --health-path /P [--force] SOURCE_DIR OUT_DIR
int run_pack(std::span<const std::string> args, std::ostream& out, std::ostream& err);
// verify --public-key HEX [--editions A,B] MANIFEST_FILE SIGNATURE_FILE [ARCHIVE]
int run_verify(std::span<const std::string> args, std::ostream& out, std::ostream& err);

// Dispatches on the first argument; "--help", "-h" or "help" print the help and "--version" the
// version (exit 0); anything else unknown prints the usage (exit 2).
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace rz::pack
