#include "console/terminal_render.h"

namespace console {
namespace {

void AppendNumber(std::string& out, int n) {
  out += std::to_string(n);
}

constexpr int DefaultForeground = 39;
constexpr int DefaultBackground = 49;

int Foreground(WORD attr) {
  return ((attr & 0x08) != 0 ? 90 : 30) + AnsiColor(attr & 0x07);
}

int Background(WORD attr) {
  return ((attr & 0x80) != 0 ? 100 : 40) + AnsiColor((attr >> 4) & 0x07);
}

}  // namespace

int AnsiColor(int windowsColor) {
  return ((windowsColor & 1) << 2) | (windowsColor & 2) | ((windowsColor & 4) >> 2);
}

void TerminalRenderer::SetAttribute(WORD attr) {
  attr &= 0xFF;
  SetColors(Foreground(attr), Background(attr));
}

// A row blanked on black is blanked in the terminal's own colours, so that
// the rows the program scrolls in match the user's theme, light or dark.
// Text keeps its black background, so that white text stays readable on a
// light theme.
void TerminalRenderer::SetFill(WORD attr) {
  attr &= 0xFF;
  if ((attr & 0xF0) == 0x00) {
    SetColors(DefaultForeground, DefaultBackground);
  } else {
    SetAttribute(attr);
  }
}

void TerminalRenderer::SetColors(int fg, int bg) {
  if (!colors_ || (fg == fg_ && bg == bg_)) return;
  // From scratch, 0 sets both to the defaults; else only what changed.
  const bool fromScratch = fg_ < 0;
  const bool fgChanged = fromScratch ? fg != DefaultForeground : fg != fg_;
  const bool bgChanged = fromScratch ? bg != DefaultBackground : bg != bg_;
  fg_ = fg;
  bg_ = bg;
  out_ += "\x1b[";
  if (fromScratch) out_ += '0';
  if (fgChanged) {
    if (fromScratch) out_ += ';';
    AppendNumber(out_, fg);
  }
  if (bgChanged) {
    if (fromScratch || fgChanged) out_ += ';';
    AppendNumber(out_, bg);
  }
  out_ += 'm';
}

void TerminalRenderer::AppendGlyph(unsigned char byte) {
  out_ += charset_->glyphs[byte];
}

void TerminalRenderer::FreshRow(int columns, int row) {
  out_.append(static_cast<std::size_t>(columns), ' ');
  out_ += '\r';
  x_ = 0;
  y_ = row;
}

void TerminalRenderer::MoveCursor(int x, int y) {
  if (y_ < 0 || y < y_) return;
  while (y_ < y) {
    // The row below may still hold the shell's text.
    if (x_ != 0) out_ += '\r';
    out_ += '\n';
    SetFill(0x07);
    out_ += "\x1b[2K";
    x_ = 0;
    ++y_;
  }
  if (x == x_) return;
  // Back by a few columns, or from the start of the row.
  constexpr int MostBackspaces = 3;
  if (x > 0 && x_ > x && x_ - x <= MostBackspaces) {
    out_.append(static_cast<std::size_t>(x_ - x), '\b');
    x_ = x;
    return;
  }
  if (x_ < 0 || x_ > x) {
    out_ += '\r';
    x_ = 0;
  }
  if (x > x_) {
    out_ += "\x1b[";
    if (x - x_ > 1) AppendNumber(out_, x - x_);
    out_ += 'C';
  }
  x_ = x;
}

void TerminalRenderer::Cells(int x, int y, const CHAR_INFO* cells, int count, int columns) {
  if (count <= 0) return;
  MoveCursor(x, y);
  if (y != y_ || x != x_) return;
  for (int i = 0; i < count; ++i) {
    SetAttribute(cells[i].Attributes);
    AppendGlyph(static_cast<unsigned char>(cells[i].Char.AsciiChar));
  }
  x_ += count;
  // In the last column terminals hold the cursor in a pending wrap, whose
  // column they disagree on; the next move starts from the row's start.
  if (x_ >= columns) x_ = -1;
}

void TerminalRenderer::ScrollUp(int bottomRow, WORD fill) {
  MoveCursor(0, bottomRow);
  if (y_ != bottomRow || x_ != 0) return;
  out_ += '\n';
  SetFill(fill);
  out_ += "\x1b[2K";
}

void TerminalRenderer::Bell() {
  out_ += '\a';
}

void TerminalRenderer::Forget() {
  fg_ = bg_ = x_ = y_ = -1;
}

void TerminalRenderer::ForgetColumn(int row) {
  x_ = -1;
  y_ = row;
}

void TerminalRenderer::ResetColors() {
  if (colors_) out_ += "\x1b[0m";
  fg_ = bg_ = -1;
}

std::string TerminalRenderer::Take() {
  std::string bytes;
  bytes.swap(out_);
  return bytes;
}

}  // namespace console
