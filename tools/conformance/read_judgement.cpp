#include "read_judgement.h"

#include "report.h"

namespace responder::conformance {

ReadJudgement judge_read(const std::string& expected, const std::string& got,
                         const std::string& previous) {
  if (got == expected) {
    return {ReadIs::the_reply, "", false};
  }
  if (!got.empty() && got.size() < expected.size() && expected.starts_with(got)) {
    return {ReadIs::its_start, "", false};
  }
  // The answer to the request before this one, come late, alone or with this one's behind it
  // in the same read: every reply from here on would be one behind, or its bytes would run into
  // the next read.
  const bool behind = !previous.empty() && got.starts_with(previous);
  return {ReadIs::wrong,
          differ(expected, got) + (behind ? ": the reply to the request before" : ""), behind};
}

std::string differ(const std::string& expected, const std::string& got) {
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) {
    ++at;
  }
  return "expected " + quote_ends(expected) + ", got " + quote_ends(got) +
         " (they differ from byte " + std::to_string(at) + ")";
}

}  // namespace responder::conformance
