// The workbench program.
#include "web/server/main.h"

int main(int argc, char** argv) { return marovex::web::Main::main(argc, argv); }
