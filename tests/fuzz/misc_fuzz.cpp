// Any text through the colour writer and the console driver: no crash but
// the conversion error, and nothing painted reaches a terminal as a control.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "crt/crt_drivers.h"
#include "crt/crt_state.h"
#include "misc/misc.h"
#include "rtl/exception.h"
#include "rtl/halt.h"
#include "rtl/io_result.h"
#include "fakes/memory_console.h"
#include "fakes/terminal_bytes.h"
#include "support/console_session.h"
#include "console/terminal_render.h"

namespace {

// Paints `count` cells as rows of `columns` for UTF-8, ASCII and Latin-1 charsets in turn, then
// aborts if the output holds anything but the renderer's own sequences; `count` must be at least 1
// since cells[0] is read.
void RenderAndCheck(const CHAR_INFO* cells, int count, int columns) {
  static const console::TerminalCharset ascii = console::AsciiCharset();
  static const console::TerminalCharset latin1 = fakes::Latin1Charset();
  for (const console::TerminalCharset* charset : {&console::Utf8Charset(), &ascii, &latin1}) {
    console::TerminalRenderer renderer(*charset);
    renderer.FreshRow(columns, 0);
    int row = 0;
    // The last row may be short: 17 cells at 16 columns paint rows of 16 and 1, leaving row at 2.
    for (int start = 0; start < count; start += columns, ++row) {
      renderer.Cells(0, row, cells + start, std::min(columns, count - start), columns);
    }
    // row is now the number of rows painted, so everything painted is scrolled away.
    renderer.ScrollUp(row, cells[0].Attributes);
    if (!fakes::OnlyRendererSequences(renderer.Take(), charset == &console::Utf8Charset())) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fakes::MemoryConsole console(40, 6);
  const testing_support::ConsoleSession session(console, true);
  // Only the conversion error is swallowed; any other exception escapes and the fuzzer reports it.
  try {
    misc::WriteColorLn(text);
  } catch (const rtl::EConvertError&) {
  }
  // The 40 by 6 console gives 240 cells, read row by row.
  std::vector<CHAR_INFO> screen;
  for (int y = 0; y < console.Rows(); ++y) {
    for (int x = 0; x < console.Columns(); ++x) screen.push_back(console.Cell(x, y));
  }
  RenderAndCheck(screen.data(), static_cast<int>(screen.size()), console.Columns());

  // The same bytes as raw cells with any attributes.
  std::vector<CHAR_INFO> cells(size / 2 + 1);
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    cells[i / 2].Char.AsciiChar = static_cast<char>(data[i]);
    cells[i / 2].Attributes = data[i + 1];
  }
  RenderAndCheck(cells.data(), static_cast<int>(cells.size()), 16);

  return 0;
}
