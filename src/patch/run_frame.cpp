#include "patch/run_frame.h"

#include "crt/crt_state.h"
#include "misc/misc.h"
#include "rtl/text_file.h"

namespace patch {

void BlankLine() {
  rtl::WriteLn(rtl::Output);
}

void RunFramed(void (*work)()) {
  misc::WriteColorLn(BannerMessage);
  BlankLine();
  misc::WriteColorLn(ReadDocsMessage);
  BlankLine();
  work();
  // Where no key can be read nothing waits, and the text says nothing of a
  // wait.
  if (!crt::KeysCanBeRead()) return;
  BlankLine();
  misc::WriteColorLn(PressAnyKeyMessage);
  crt::GetKey();
}

}  // namespace patch
