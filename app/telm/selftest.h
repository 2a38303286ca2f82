#pragma once
// The self-test: the whole edition once, without a person.

#include <QString>

namespace app::telm {

// Runs the self-test into `folder` (created when missing): a fresh database with
// the demo base, the printed form as PDF and XLSX, three pictures of the window
// and the result line in "selftest.txt". Returns 0; a failure is thrown, and then
// no result line is written.
int selftest(const QString& folder);

}  // namespace app::telm
