// Stands in for the game: a Windows program that, once started, runs until a
// file named "quit" appears beside it (or a minute has passed), so that a
// test can patch its file while it runs and again after it has ended.
#include <windows.h>

int main() {
  HANDLE running = CreateFileA("running", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (running == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(running);
  for (int waited = 0; waited < 60000; waited += 50) {
    if (GetFileAttributesA("quit") != INVALID_FILE_ATTRIBUTES) return 0;
    Sleep(50);
  }
  return 2;
}
