#pragma once

// What the conformance check found, case by case, written as it goes: for a person (a line a
// group, every failing case under it) or, with --tap, as TAP version 13 for a harness.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace responder::conformance {

enum class Verdict { passed, failed, skipped };

struct CaseResult {
  std::string name;
  Verdict verdict = Verdict::passed;
  std::string reason;  // why it failed or was skipped
};

// How many failing cases a group lists before "and N more".
inline constexpr std::size_t k_listed_failures = 10;

// Bytes that came from elsewhere, in double quotes and printable, so that both their start and
// their end show: whole up to 100 bytes, else the first and the last 48 around "...", and the
// size. The end is where a request's CR and LF are.
std::string quote_ends(std::string_view bytes);

class Report {
 public:
  using Emit = std::function<bool(const std::string&)>;
  Report(bool tap, Emit emit) : m_tap(tap), m_emit(std::move(emit)) {}

  // A line about the run as a whole (the seed, a pattern found): "# ..." in TAP.
  void note(const std::string& text);
  void group(const std::string& name, const std::vector<CaseResult>& cases);
  // Writes the counts (and TAP's plan); the exit status: 0 when no case failed and every line
  // was written, else 1.
  int finish();

  std::size_t failed() const { return m_failed; }

 private:
  void write(const std::string& line);

  bool m_tap;
  Emit m_emit;
  bool m_began = false;
  bool m_written = true;
  std::size_t m_number = 0;
  std::size_t m_passed = 0;
  std::size_t m_failed = 0;
  std::size_t m_skipped = 0;
};

}  // namespace responder::conformance
