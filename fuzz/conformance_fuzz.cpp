// libFuzzer target over the conformance checker's reading of replies and its report, with no
// process: judge_read() on bytes of the input's own for a request's reference reply, the slips
// TagShapes names from wrong tags, and the Report of the cases, for a person or as TAP. For every
// input:
//   - a read is the reply exactly when it is the bytes expected, only its start when it is a
//     shorter beginning of them, and else wrong, with a reason that quotes both sides printable,
//     and a restart exactly when it begins with the reply to the case before;
//   - every note and every line of the report is one line of printable text, TAP's numbered
//     from 1 with its plan last, and the report's status is 1 exactly when a case failed.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/require.h"
#include "responder/host/reply_check.h"
#include "tools/conformance/read_judgement.h"
#include "tools/conformance/reference_reply.h"
#include "tools/conformance/report.h"
#include "tools/conformance/tag_shapes.h"

using namespace responder;
using responder::fuzzing::require;
using namespace responder::conformance;

namespace {

const TagSecret k_secret = parse_tag_secret("uvwxyz").value();

bool one_printable_line(const std::string& text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7e) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool tap = input.ConsumeBool();
  std::vector<std::string> lines;
  Report report(tap, [&](const std::string& chunk) {
    require(!chunk.empty() && chunk.back() == '\n' &&
                one_printable_line(chunk.substr(0, chunk.size() - 1)),
            "the report wrote other than one printable line");
    lines.push_back(chunk.substr(0, chunk.size() - 1));
    return true;
  });
  TagShapes shapes;
  std::string previous;
  std::size_t failed = 0;
  std::size_t cases = 0;
  while (input.remaining_bytes() > 0) {
    const std::string request = input.ConsumeRandomLengthString(64);
    const std::string expected = reference_reply(request, k_secret);
    std::string got;
    switch (input.ConsumeIntegralInRange(0, 4)) {
      case 0:
        got = expected;
        break;
      case 1:
        got = expected.substr(0, input.ConsumeIntegralInRange<std::size_t>(1, expected.size()));
        break;
      case 2:
        got = previous + expected;
        break;
      case 3: {
        got = expected;
        const auto at = input.ConsumeIntegralInRange<std::size_t>(0, got.size() - 1);
        got[at] = static_cast<char>(input.ConsumeIntegral<std::uint8_t>());
        break;
      }
      default:
        got = input.ConsumeRandomLengthString(200);
        break;
    }
    if (got.empty()) {
      continue;  // a read of nothing is the end of the output, which the checker says itself
    }
    const ReadJudgement judged = judge_read(expected, got, previous);
    const bool start = got.size() < expected.size() && expected.starts_with(got);
    require((judged.is == ReadIs::the_reply) == (got == expected), "the reply not taken as it");
    require((judged.is == ReadIs::its_start) == start, "the start of the reply misjudged");
    if (judged.is == ReadIs::wrong) {
      require(one_printable_line(judged.reason), "a reason that is not one printable line");
      require(judged.reason.find(quote_ends(expected)) != std::string::npos &&
                  judged.reason.find(quote_ends(got)) != std::string::npos,
              "a reason that does not quote both sides");
      require(judged.restart == (!previous.empty() && got.starts_with(previous)),
              "a late reply not told apart");
    }
    // A tag that differs while the result is right is what TagShapes looks at.
    const auto identifier = reference_identifier(request);
    if (identifier && got.size() == expected.size() && got.size() > 32 &&
        got.compare(32, std::string::npos, expected, 32) == 0 && got != expected) {
      shapes.look(*identifier, k_secret, std::string_view(expected).substr(0, 32),
                  std::string_view(got).substr(0, 32));
    }
    const Verdict verdict = judged.is == ReadIs::the_reply ? Verdict::passed : Verdict::failed;
    failed += verdict == Verdict::failed ? 1 : 0;
    ++cases;
    report.group(quote_ends(request), {{quote_ends(request), verdict, judged.reason}});
    previous = expected;
  }
  for (const std::string& note : shapes.notes()) {
    require(!note.empty() && one_printable_line(note), "a note that is not one printable line");
    report.note(note);
  }
  const int status = report.finish();
  require(status == (failed > 0 ? 1 : 0), "the report's status does not follow the failures");
  require(report.failed() == failed, "the report miscounts the failures");
  if (tap && cases > 0) {
    require(lines.front() == "TAP version 13", "TAP without its version line first");
    require(lines.size() >= 2 && lines[lines.size() - 2] == "1.." + std::to_string(cases),
            "TAP without its plan at the end");
    std::size_t number = 0;
    for (const std::string& line : lines) {
      const std::size_t at = line.rfind("ok ", 0) == 0 ? 3 : line.rfind("not ok ", 0) == 0 ? 7 : 0;
      if (at > 0) {
        const std::string expected_number = std::to_string(++number) + " ";
        require(line.compare(at, expected_number.size(), expected_number) == 0,
                "TAP's tests not numbered in turn");
      }
    }
    require(number == cases, "TAP without a test for each case");
  }
  return 0;
}
