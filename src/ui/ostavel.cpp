// The program's entry point; everything else lives in the ui library so that the tests
// drive the same window.
#include "main.h"

int main(int argc, char* argv[]) { return OstavelMain(argc, argv); }
