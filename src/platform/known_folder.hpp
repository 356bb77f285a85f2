#pragma once
// Folders the system itself names for this user.
#include <filesystem>
#include <optional>

namespace rz::platform {

// The user's local application data folder as the system records it in the profile, not as the
// environment says (a LOCALAPPDATA inherited from another account or changed by whoever started the
// process would move the device secret elsewhere). Windows: SHGetKnownFolderPath(FOLDERID_LocalAppData),
// the folder made if missing (KF_FLAG_CREATE); nullopt when the call fails. POSIX: nullopt, there is
// no such record (the caller goes by the XDG rules of the environment).
std::optional<std::filesystem::path> local_app_data_folder();

}  // namespace rz::platform
