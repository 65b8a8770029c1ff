#pragma once

// What the checker makes of the bytes one read returned, apart from the pipes: the checker's
// exchanges call it with what they read, and the fuzzer with bytes of its own.

#include <string>

namespace responder::conformance {

enum class ReadIs {
  the_reply,  // exactly the reply the case expects
  its_start,  // only the start of it: the checker reads on, to say how the reply was written
  wrong,      // anything else
};

struct ReadJudgement {
  ReadIs is = ReadIs::wrong;
  std::string reason;    // when wrong: what differed, quoted and printable
  bool restart = false;  // when wrong: the reply to the case before came late, so every later
                         // reply would be one behind, and the conversation starts afresh
};

// `got`, one read's bytes, for a case whose reply is `expected`, after a case whose reply was
// `previous` ("" for none).
ReadJudgement judge_read(const std::string& expected, const std::string& got,
                         const std::string& previous);

// "expected "...", got "..." (they differ from byte N)", each side as quote_ends() shows it.
std::string differ(const std::string& expected, const std::string& got);

}  // namespace responder::conformance
