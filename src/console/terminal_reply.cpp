#include "console/terminal_reply.h"

#include "console/sequence_parameters.h"

namespace console {

TerminalReply ReadReply(std::string_view sequence) {
  if (sequence.size() < 4 || sequence[0] != 0x1B || sequence[1] != '[') return {};
  const char final = sequence.back();
  std::size_t i = 2;
  const bool privateMarker = sequence[i] == '?';
  if (privateMarker) ++i;
  SequenceParameters parameters;
  for (; i + 1 < sequence.size(); ++i) {
    const auto c = static_cast<unsigned char>(sequence[i]);
    if (!SequenceParameters::Takes(c)) return {};
    parameters.Add(c);
  }
  if (!parameters.AllNumbersGiven()) return {};
  if (final == 'c' && privateMarker) return {TerminalReply::DeviceAttributes};
  // A position report has a row and a column, and in the private form
  // perhaps a page after them.
  const std::size_t count = parameters.Count();
  if (final == 'R' && (count == 2 || (privateMarker && count == 3)) && parameters[0] >= 1 &&
      parameters[1] >= 1) {
    return {TerminalReply::CursorReport, parameters[0], parameters[1]};
  }
  return {};
}

}  // namespace console
