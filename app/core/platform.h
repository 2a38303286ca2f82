#pragma once
// Linux stand-ins for the services the program expects of its operating system.

#include <QString>

namespace app::platform {

// The value of an environment variable, or the empty text when unset or empty.
QString env(const char* name);

// The folder of the running executable, without links; computed once per process.
QString install_root();

// The per-user data location (where APPDATA/LOCALAPPDATA would point on Windows).
QString user_data_root();

// This computer's host name, or the empty text when it cannot be read.
QString host_name();

// True in an installed build (resources beside the executable), false in a
// development build (resources in the source tree).
bool is_frozen();

// The source tree's root in a development build.
QString source_root();

}  // namespace app::platform
