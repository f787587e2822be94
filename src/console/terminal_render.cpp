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

void TerminalRenderer::MoveCursor(int x, int y) {
  if (x == x_ && y == y_) return;
  if (y == y_ && x == 0) {
    out_ += '\r';
  } else {
    out_ += "\x1b[";
    AppendNumber(out_, y + 1);
    out_ += ';';
    AppendNumber(out_, x + 1);
    out_ += 'H';
  }
  x_ = x;
  y_ = y;
}

void TerminalRenderer::Cells(int x, int y, const CHAR_INFO* cells, int count, int columns) {
  if (count <= 0) return;
  MoveCursor(x, y);
  for (int i = 0; i < count; ++i) {
    SetAttribute(cells[i].Attributes);
    AppendGlyph(static_cast<unsigned char>(cells[i].Char.AsciiChar));
  }
  x_ += count;
  // In the last column terminals hold the cursor in a pending wrap whose
  // position they disagree on; the next move says where to go.
  if (x_ >= columns) x_ = y_ = -1;
}

void TerminalRenderer::ScrollUp(int bottomRow, WORD fill) {
  MoveCursor(0, bottomRow);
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
