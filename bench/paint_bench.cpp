// Paints a file of marked-up lines on the controlling terminal, for the
// benchmark: "colour FILE" goes through WriteColorLn and the console driver,
// as the program's messages do; "ansi FILE" writes a file that is already
// terminal bytes in one go, the floor to compare with. "feeds ROWS" paints
// lines with the painter alone, into nothing, on a window ROWS tall, and
// prints the microseconds a line took: what painting costs the program
// itself, without a terminal's reading to bound it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>

#include <vector>

#include "console/terminal_charset.h"
#include "crt/crt_drivers.h"
#include "misc/misc.h"
#include "rtl/halt.h"
#include "terminal/terminal_painter_posix.h"

namespace {

std::string ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Nowhere(int, std::string_view) {}

// Lines of 80 characters in changing colours, each written on the bottom row
// and ended by a line feed there, as the console driver paints them.
int Feeds(int rows) {
  constexpr SHORT Columns = 80;
  constexpr int Lines = 100000;
  terminal::Painter painter(Nowhere);
  painter.Start(-1, COORD{Columns, static_cast<SHORT>(rows)}, console::Utf8Charset(), true);
  std::vector<CHAR_INFO> line(Columns);
  for (int x = 0; x < Columns; ++x) {
    line[x].Char.AsciiChar = static_cast<char>('a' + x % 26);
    line[x].Attributes = static_cast<WORD>(x / 8 % 15 + 1);
  }
  const SHORT bottom = static_cast<SHORT>(rows - 1);
  const SMALL_RECT window{0, 0, Columns - 1, bottom};
  CHAR_INFO fill{};
  fill.Char.AsciiChar = ' ';
  fill.Attributes = 0x07;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < Lines; ++i) {
    SMALL_RECT region{0, bottom, Columns - 1, bottom};
    painter.Write(line.data(), COORD{Columns, 1}, COORD{0, 0}, &region);
    painter.Scroll(window, &window, COORD{0, -1}, fill);
  }
  painter.Flush();
  const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
  std::printf("%.3f\n", took.count() / Lines);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s colour|ansi FILE | feeds ROWS\n", argv[0]);
    return 2;
  }
  if (std::string_view(argv[1]) == "feeds") return Feeds(std::atoi(argv[2]));
  const std::string text = ReadAll(argv[2]);
  if (std::string_view(argv[1]) == "ansi") {
    const int tty = ::open("/dev/tty", O_WRONLY);
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(tty, text.data() + done, text.size() - done);
      if (n <= 0) return 1;
      done += static_cast<std::size_t>(n);
    }
    return 0;
  }
  rtl::IsConsole = true;
  rtl::StartUnits({&crt::CrtUnit});
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    misc::WriteColorLn(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  rtl::Halt(0);
}
