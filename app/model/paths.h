#pragma once
// Where the program's own files are, and how order data becomes names: the
// logo of the printed form, the order number as printed, a safe file name,
// and a restart with other arguments. Nothing here keeps state.

#include "app/core/json.h"

#include <QString>
#include <QStringList>

namespace app {

// True in the installed program, false when run from a development build.
bool is_frozen();

// The resource root joined with rel, a relative path written with forward
// slashes ("assets/logo.png"). The root is the executable's folder in the
// installed program and the source tree's top folder in a development build.
// The result is not checked for existence.
QString resource(const QString& rel);

// The logo for the printed form and the exports: the file named by the setting
// `logo_path` (trimmed; a relative path counts from the current folder) when it
// is an existing regular file, otherwise the standard logo "assets/logo.png".
QString logo_path(const Json& settings);

// The order number as printed: padded on the left with zeros to the setting
// `number_width`, the minus sign in front of the zeros; never shortened. A width
// that is missing, false, below 2 or not a whole number leaves it unpadded.
QString order_title(const Json& settings, long long number);

// text usable as a file name: runs of \ / : * ? " < > | and of line breaks, tabs
// and other white space become one space; spaces and full stops are trimmed at
// both ends. The result may be empty; reserved device names are not checked.
QString safe_filename(QStringView text);

// Starts a new, detached instance of the program with exactly args and returns
// at once; whether it started is not checked. Closing this one is the caller's job.
void relaunch(const QStringList& args);

}  // namespace app
