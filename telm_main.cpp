// The program's entry point.
#include "app/telm/startup.h"

int main(int argc, char** argv) { return app::telm::run(argc, argv); }
