/*
 * Turns case results into lines for a person or into TAP, and keeps the totals that decide the
 * exit status. Every line goes through write, which puts TAP's version line before the first and
 * remembers whether any line failed to go out. Groups add to the totals and to one running test
 * number, so finish has to come last: it reports what has been gathered by then.
 */
#include "report.h"

#include "host/printable.h"

namespace responder::conformance {
namespace {

// Two ends of 48 make 96, less than the 100 shown whole, so the two parts of a cut text never
// overlap.
constexpr std::size_t k_whole = 100;
constexpr std::size_t k_end = 48;

// TAP reads "#" in a test's description as the start of a directive.
std::string tap_text(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '#') {
      escaped += '\\';
    }
    escaped += c;
  }
  return escaped;
}

std::string count(std::size_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

}  // namespace

std::string quote_ends(std::string_view bytes) {
  // Built by appending: GCC 12 warns falsely (-Wrestrict) about "\"" + std::string.
  std::string text(1, '"');
  if (bytes.size() <= k_whole) {
    text += printable(bytes);
    text += '"';
    return text;
  }
  // Cut before printable runs, so the 48 counts raw bytes and no escape is split. For 4096 bytes
  // this shows bytes 0-47 and 4048-4095.
  text += printable(bytes.substr(0, k_end));
  text += "\"...\"";
  text += printable(bytes.substr(bytes.size() - k_end));
  text += "\" (" + std::to_string(bytes.size()) + " bytes)";
  return text;
}

void Report::write(const std::string& line) {
  if (m_tap && !m_began) {
    m_written = m_emit("TAP version 13\n") && m_written;
  }
  m_began = true;
  // m_emit stands before the &&: the other way round, one failed line would stop the later ones
  // from being tried. Once false, m_written stays false.
  m_written = m_emit(line + "\n") && m_written;
}

void Report::note(const std::string& text) {
  write((m_tap ? "# " : "") + text);
}

void Report::group(const std::string& name, const std::vector<CaseResult>& cases) {
  std::size_t failed = 0;
  std::size_t skipped = 0;
  for (const CaseResult& result : cases) {
    failed += result.verdict == Verdict::failed ? 1 : 0;
    skipped += result.verdict == Verdict::skipped ? 1 : 0;
  }
  m_passed += cases.size() - failed - skipped;
  m_failed += failed;
  m_skipped += skipped;
  if (m_tap) {
    for (const CaseResult& result : cases) {
      const std::string description = tap_text(name + ": " + result.name);
      // The number runs on across groups, since TAP numbers the tests of the whole run and the
      // plan in finish uses the last one.
      ++m_number;
      switch (result.verdict) {
        case Verdict::passed:
          write("ok " + std::to_string(m_number) + " - " + description);
          break;
        case Verdict::skipped:
          write("ok " + std::to_string(m_number) + " - " + description + " # SKIP " +
                result.reason);
          break;
        case Verdict::failed:
          write("not ok " + std::to_string(m_number) + " - " + description);
          write("  ---");
          // The reason goes into a single-quoted YAML string, where a quote is written twice:
          // expected 'x' becomes 'expected ''x'''.
          write("  message: '" + [&] {
            std::string quoted;
            for (const char c : result.reason) {
              quoted += c == '\'' ? std::string("''") : std::string(1, c);
            }
            return quoted;
          }() + "'");
          write("  ...");
          break;
      }
    }
    return;
  }
  if (failed > 0) {
    write("FAILED  " + name + ": " + std::to_string(failed) + " of " + count(cases.size(), "case") +
          " failed");
    std::size_t listed = 0;
    for (const CaseResult& result : cases) {
      if (result.verdict != Verdict::failed) {
        continue;
      }
      // With 15 failures, the eleventh finds ten listed and writes "and 5 more". With exactly ten,
      // no such line appears.
      if (listed++ == k_listed_failures) {
        write("        and " + std::to_string(failed - k_listed_failures) + " more");
        break;
      }
      write("        " + result.name + ": " + result.reason);
    }
  } else if (skipped == cases.size()) {
    write("skipped " + name + " (" + count(cases.size(), "case") + "): " + cases.front().reason);
  } else {
    write("ok      " + name + " (" + count(cases.size(), "case") + ")");
  }
  // Only for a partly skipped group, after its own line; these skips are listed without a cap.
  if (skipped > 0 && skipped < cases.size()) {
    for (const CaseResult& result : cases) {
      if (result.verdict == Verdict::skipped) {
        write("        skipped " + result.name + ": " + result.reason);
      }
    }
  }
}

int Report::finish() {
  const std::string counts = count(m_passed + m_failed + m_skipped, "case") + ": " +
                             std::to_string(m_passed) + " passed, " + std::to_string(m_failed) +
                             " failed, " + std::to_string(m_skipped) + " skipped";
  if (m_tap) {
    // The plan comes last because the number of tests is known only now; TAP allows it at either
    // end.
    write("1.." + std::to_string(m_number));
    write("# " + counts);
  } else {
    write("conformance: " + counts);
  }
  // Read after the last write, so a failure to write the counts also gives 1.
  return m_failed == 0 && m_written ? 0 : 1;
}

}  // namespace responder::conformance
