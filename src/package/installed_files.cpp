#include "package/installed_files.hpp"
