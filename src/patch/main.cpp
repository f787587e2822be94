// korvfix: backs up and patches korvane.exe in the current folder.
#include "patch/program.h"

int main(int argc, char** argv) {
  return patch::RunProgram(argc, argv);
}
