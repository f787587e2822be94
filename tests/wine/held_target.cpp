// Stands in for the game: a Windows program that, once started, runs until a
// file named "quit" appears beside it (or a minute has passed), so that a
// test can patch its file while it runs and again after it has ended. Given
// a file's name, it also holds that file open for reading and writing and
// lets others read and write it too, but not take its name away, as an
// editor or a launcher may.
#include <windows.h>

int main(int argc, char** argv) {
  HANDLE held = INVALID_HANDLE_VALUE;
  if (argc > 1) {
    held = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 3;
  }
  HANDLE running = CreateFileA("running", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (running == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(running);
  int status = 2;
  for (int waited = 0; waited < 60000; waited += 50) {
    if (GetFileAttributesA("quit") != INVALID_FILE_ATTRIBUTES) {
      status = 0;
      break;
    }
    Sleep(50);
  }
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  return status;
}
