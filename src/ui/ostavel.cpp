// The program's entry point; everything else lives in the ui library so that the tests
// drive the same window. The command line decides first: --headless, --help and --version
// run without QApplication.
#include "main.h"
#include "uHeadlessMain.h"

int main(int argc, char* argv[]) {
  const TCommandLine line = ParseCommandLine(ArgumentsOf(argc, argv));
  if (line.Mode != TRunMode::Window) return RunWithoutWindow(argc, argv, line);
  return OstavelMain(argc, argv);
}
