// The process entry hands the command's main to the runtime's start-up.
#include "front/main.h"
#include "runtime/startup.h"

int main(int count, char** arguments) { runtime::start_program(count, arguments, vorlix::load, vorlix::main); }
