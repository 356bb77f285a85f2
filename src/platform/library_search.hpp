#pragma once
// Where the process looks for the system libraries it loads.
//
// Windows looks for a library by name in the program's own folder first and then along PATH, so a
// planted winhttp.dll beside the program (a Downloads folder) would run inside the process that holds
// the device secret. The program's entry limits the search before anything loads: the launcher's
// libraries that are not KnownDLLs are linked for delayed loading (cmake/windows_executable.cmake),
// so none of them is looked for before this call. POSIX: the dynamic linker's own rules; nothing here.

namespace rz::platform {

// Windows: SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32), so that a library loaded by name
// comes from the system folder only (one loaded by its full path still loads from that path, with
// its own dependencies from the system folder). False when the system refused. POSIX: true.
bool limit_library_search_to_system();

}  // namespace rz::platform
