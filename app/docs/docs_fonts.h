#pragma once
// Font faces the printed form asks for by name that a Linux machine usually
// lacks, mapped once to installed faces of the same metrics, so that the form
// is laid out the same on every machine.

namespace app {

// Registers the substitutes with Qt's font matching; later calls do nothing.
// Needs a QGuiApplication.
void install_font_substitutes();

}  // namespace app
