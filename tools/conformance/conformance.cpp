#include "conformance.h"

#include <iterator>
#include <optional>
#include <random>

#include "host/child_process.h"
#include "host/printable.h"
#include "reference_reply.h"
#include "responder/host/reply_check.h"
#include "responder/protocol/wire.h"

namespace responder {
namespace {

// One request and the reply the README's table gives for it: tagged with the tag of
// `identifier`, or, without one, the result alone.
struct Case {
  std::string request;
  std::optional<std::string> identifier;
  std::string result;
};

struct Group {
  std::string name;
  std::vector<Case> cases;
};

Case tagged(std::string request, std::string identifier, std::string result) {
  return {std::move(request), std::move(identifier), std::move(result)};
}

Case untagged(std::string request) {
  return {std::move(request), std::nullopt, "Bad_Message"};
}

// Every identifier byte but ';', CR and LF at its end, with NUL and 128-255 among them.
std::string every_byte() {
  std::string bytes;
  for (int value = 0; value < 256; ++value) {
    if (value != ';') {
      bytes += static_cast<char>(value);
    }
  }
  return bytes + "x";  // ends in neither CR nor LF, which the trim would take
}

// The README's request table and protocol section, row by row, as literal expectations.
std::vector<Group> literal_groups() {
  using namespace std::string_literals;
  const std::string version = "0;4.4";
  const std::string bad = "Bad_Message";
  const std::string longest(k_max_request_size - std::string(";Version").size(), 'i');
  const std::string longest_alone(k_max_request_size - 1, 'j');
  return {
      {"the version query, exact and 38 bytes", {tagged("7;Version", "7", version)}},
      {"the command's case counts",
       {tagged("7;version", "7", bad), tagged("7;VERSION", "7", bad),
        tagged("7;vERSION", "7", bad)}},
      {"unknown commands",
       {tagged("7;Other", "7", bad), tagged("7;Versio", "7", bad), tagged("7;Versions", "7", bad),
        tagged("7; Version", "7", bad), tagged("7;Version ", "7", bad),
        tagged("7;Version\t", "7", bad)}},
      {"no command: Bad_Message, untagged",
       {untagged("7"), untagged("Version"), untagged("7;"), untagged("\r\n"), untagged("\n"),
        untagged("\r"), untagged("\n\r\n\r"), untagged(";"), untagged("7;\r\n")}},
      {"trailing CR and LF trimmed, in any mix",
       {tagged("7;Version\r\n", "7", version), tagged("7;Version\n\n", "7", version),
        tagged("7;Version\n\r", "7", version), tagged("7;Version\r", "7", version),
        tagged("7;Version\r\n\r\n\n\r", "7", version), tagged("7;Other\r\n", "7", bad)}},
      {"CR and LF elsewhere stay",
       {tagged("7\r;Version", "7\r", version), tagged("7\n;Version\r\n", "7\n", version),
        tagged("7;Vers\rion", "7", bad), tagged("7;Version\r\n;x", "7", bad),
        tagged("7;\r\nVersion", "7", bad)}},
      {"fields split at semicolons",
       {tagged(";Version", "", version), tagged(";;", "", bad), tagged(";;Version", "", bad),
        tagged("7;;Version", "7", bad), tagged("7;Version;", "7", version), tagged("7;;", "7", bad),
        tagged(";x", "", bad)}},
      {"arguments ignored",
       {tagged("7;Version;a;b", "7", version), tagged("7;Version;;;", "7", version),
        tagged("7;Version;Version", "7", version), tagged("7;Other;Version", "7", bad)}},
      {"identifier bytes of any value",
       {tagged("\0;Version"s, "\0"s, version),
        tagged("\x80\xfe\xff;Version", "\x80\xfe\xff", version),
        tagged(every_byte() + ";Version", every_byte(), version),
        tagged("\0\xff;Other"s, "\0\xff"s, bad)}},
      {"the longest identifiers and a request of 4096 bytes",
       {tagged(longest + ";Version", longest, version), untagged(longest_alone + ";"),
        tagged(longest + ";Versio\n", longest, bad)}},
      {"the same identifier, the same tag, whatever came before",
       {tagged("1;Version", "1", version), tagged("1;Other", "1", bad),
        tagged("1;Version", "1", version)}},
  };
}

// Random requests from `seed`: identifiers of any byte, commands right and nearly right,
// arguments, and trailing CR, LF and ';'. Built from the generator's raw output, which the
// standard fixes, so a seed gives the same requests on every platform.
std::vector<std::string> random_requests(std::uint64_t seed, std::size_t count) {
  std::mt19937_64 random(seed);
  const auto below = [&](std::uint64_t n) { return static_cast<std::size_t>(random() % n); };
  const std::string commands[] = {"Version", "version",  "VERSION",   "Other",   "",
                                  "Versio",  "Version ", "Version\r", "Vers;ion"};
  const std::string endings[] = {"", "", "", "\r\n", "\n", "\r", "\n\r\n", ";", ";\r\n"};
  std::vector<std::string> requests;
  while (requests.size() < count) {
    std::string request;
    const std::size_t length = below(8) == 0 ? below(300) : below(24);
    for (std::size_t i = 0; i < length; ++i) {
      char byte = static_cast<char>(below(256));
      request += byte == ';' ? 'x' : byte;
    }
    if (below(10) != 0) {
      // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about ";" + std::string.
      request += ';';
      request += commands[below(std::size(commands))];
      for (std::size_t i = below(4); i > 0; --i) {
        request += ';';
        request.append(below(5), static_cast<char>('a' + below(26)));
      }
    }
    request += endings[below(std::size(endings))];
    if (!request.empty() && request.size() <= k_max_request_size) {
      requests.push_back(request);
    }
  }
  return requests;
}

std::string quote(std::string_view bytes) {
  return quoted_excerpt(bytes);
}

class Checker {
 public:
  Checker(const ConformanceRun& run, const std::function<bool(const std::string&)>& emit)
      : m_run(run), m_emit(emit) {}

  int run() {
    bool written = m_emit("conformance: seed " + std::to_string(m_run.seed) + " (--seed " +
                          std::to_string(m_run.seed) + " replays this run)\n");
    for (const Group& group : literal_groups()) {
      std::vector<std::pair<std::string, std::string>> cases;
      for (const Case& c : group.cases) {
        const std::string literal =
            c.identifier ? reply_tag(*c.identifier, m_run.secret) + ";" + c.result : c.result;
        // The table and the reference are two readings of one rule: where they part, the
        // checker itself is wrong, and no verdict of it could be trusted.
        if (reference_reply(c.request, m_run.secret) != literal) {
          m_emit("FAILED the checker itself: its table and its reference disagree on " +
                 quote(c.request) + "\n");
          return 1;
        }
        cases.emplace_back(c.request, literal);
      }
      written = conversation(group.name, cases) && written;
    }
    std::vector<std::pair<std::string, std::string>> random;
    for (const std::string& request : random_requests(m_run.seed, 1000)) {
      random.emplace_back(request, reference_reply(request, m_run.secret));
    }
    written = conversation("random requests against the reference", random) && written;
    written = output_closed() && written;
    written = missing_streams() && written;
    written = standard_error() && written;
    written = m_emit("conformance: " + std::to_string(m_groups) + " groups, " +
                     std::to_string(m_cases) + " cases: " + std::to_string(m_groups - m_failed) +
                     " ok, " + std::to_string(m_failed) + " failed\n") &&
              written;
    return m_failed == 0 && written ? 0 : 1;
  }

 private:
  bool report(const std::string& name, std::size_t cases, const std::string& failure) {
    ++m_groups;
    m_cases += cases;
    if (!failure.empty()) {
      ++m_failed;
      return m_emit("FAILED " + name + ": " + failure + "\n");
    }
    return m_emit("ok     " + name + " (" + std::to_string(cases) +
                  (cases == 1 ? " case)\n" : " cases)\n"));
  }

  Result<ChildProcess> start(SpawnOptions options = {}) {
    options.error = StreamSetup::pipe;
    options.capture_error = true;
    ++m_processes;
    return ChildProcess::start(m_run.command, options);
  }

  // What the child wrote to its standard error is part of the verdict: nothing, ever.
  void note_error_output(const ChildProcess& child) {
    const CapturedOutput& written = child.captured_error();
    if (m_error_output.bytes.empty()) {
      m_error_output.bytes = written.bytes;
    }
    m_error_output.total += written.total;
  }

  // One request and its reply, read until it is as long as the expected one or differs from
  // it; "" when it is exactly the expected bytes.
  std::string exchange(ChildProcess& child, const std::string& request,
                       const std::string& expected) {
    auto waiting = child.look_for_output();
    if (!waiting) {
      return "cannot look at its output: " + waiting.error();
    }
    if (waiting.value() > 0) {
      return std::to_string(waiting.value()) + " bytes came before request " + quote(request) +
             " was sent (a reply written twice, or late)";
    }
    const Deadline deadline(m_run.timeout);
    if (auto written = child.write(request, deadline, m_run.timeout); !written) {
      return "request " + quote(request) + ": " + written.error();
    }
    std::string got;
    char buffer[k_read_buffer_size];
    while (got.size() < expected.size()) {
      auto n = child.read_some(buffer, sizeof buffer, deadline, m_run.timeout);
      if (!n) {
        return "request " + quote(request) + ": " + n.error() +
               (got.empty() ? "" : ", after " + quote(got));
      }
      if (n.value() == 0) {
        return "request " + quote(request) + ": the responder closed its output instead of " +
               "replying" + (got.empty() ? "" : ", after " + quote(got));
      }
      got.append(buffer, n.value());
      if (expected.compare(0, got.size(), got) != 0) {
        break;
      }
    }
    if (got == expected) {
      return "";
    }
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) {
      ++at;
    }
    return "request " + quote(request) + ": expected " + quote(expected) + ", got " + quote(got) +
           " (they differ from byte " + std::to_string(at) + ")";
  }

  // Closes the responder's input: it must end with 0 and write nothing more.
  std::string end_of_input(ChildProcess& child) {
    child.close_input();
    auto rest = child.read_to_end(m_run.timeout, 1 << 16);
    if (!rest) {
      return "after its input ended: " + rest.error();
    }
    if (!rest.value().empty()) {
      return "it wrote " + quote(rest.value()) + " after its last reply";
    }
    auto code = child.finish(m_run.timeout);
    note_error_output(child);
    if (!code) {
      return "at the end of its input: " + code.error();
    }
    if (code.value() != 0) {
      return "it ended with " + std::to_string(code.value()) + " at the end of its input, not 0";
    }
    return "";
  }

  // One responder for the group, each request answered before the next is sent, and then the
  // end of its input; the first case that does not conform is the group's failure.
  bool conversation(const std::string& name,
                    const std::vector<std::pair<std::string, std::string>>& cases) {
    auto child = start();
    if (!child) {
      return report(name, cases.size(), "cannot start it: " + child.error());
    }
    for (const auto& [request, expected] : cases) {
      if (std::string failure = exchange(child.value(), request, expected); !failure.empty()) {
        child->kill();
        note_error_output(child.value());
        return report(name, cases.size(), failure);
      }
    }
    return report(name, cases.size(), end_of_input(child.value()));
  }

  // Its output closed by the host: the next reply's write fails, and it ends with 0, not by
  // SIGPIPE and not spinning.
  bool output_closed() {
    const std::string name = "ends with 0 when its output is closed";
    auto child = start();
    if (!child) {
      return report(name, 1, "cannot start it: " + child.error());
    }
    std::string failure =
        exchange(child.value(), "7;Version", reference_reply("7;Version", m_run.secret));
    if (failure.empty()) {
      child->close_output();
      (void)child->write("8;Version", m_run.timeout);
      auto code = child->wait(m_run.timeout);
      if (!code && code.error_kind() == ErrorKind::timed_out) {
        failure = "it did not end within " + std::to_string(m_run.timeout.count()) +
                  " ms of a write to its closed output";
      } else if (!code) {
        failure = code.error();
      } else if (code.value() != 0) {
        failure = "it ended with " + std::to_string(code.value()) + ", not 0";
      }
    }
    child->kill();
    note_error_output(child.value());
    return report(name, 1, failure);
  }

  // Started without its standard input, or its output: it ends with 1 and writes nothing.
  bool missing_streams() {
    const std::string name = "ends with 1 when its standard input or output is missing at start";
    if (m_run.under_launcher) {
      ++m_groups;
      return m_emit("ok     " + name +
                    " (not checked: a launcher stands between, and gets the missing stream)\n");
    }
    for (const bool input_missing : {true, false}) {
      SpawnOptions options;
      (input_missing ? options.input : options.output) = StreamSetup::closed;
      auto child = start(options);
      if (!child) {
        return report(name, 2, "cannot start it: " + child.error());
      }
      std::string failure;
      if (input_missing) {
        auto output = child->read_to_end(m_run.timeout, 1 << 16);
        if (output && !output.value().empty()) {
          failure = "without its input, it wrote " + quote(output.value());
        }
      }
      auto code = child->finish(m_run.timeout);
      note_error_output(child.value());
      const std::string which = input_missing ? "input" : "output";
      if (failure.empty() && !code) {
        failure = "without its " + which + ": " + code.error();
      } else if (failure.empty() && code.value() != 1) {
        failure =
            "without its " + which + " it ended with " + std::to_string(code.value()) + ", not 1";
      }
      if (!failure.empty()) {
        return report(name, 2, failure);
      }
    }
    return report(name, 2, "");
  }

  bool standard_error() {
    const std::string name = "writes nothing on standard error";
    if (m_error_output.total == 0) {
      return report(name, m_processes, "");
    }
    return report(name, m_processes,
                  "it wrote " + std::to_string(m_error_output.total) +
                      " bytes there: " + quote(m_error_output.bytes));
  }

  const ConformanceRun& m_run;
  const std::function<bool(const std::string&)>& m_emit;
  std::size_t m_groups = 0;
  std::size_t m_cases = 0;
  std::size_t m_failed = 0;
  std::size_t m_processes = 0;
  CapturedOutput m_error_output;
};

}  // namespace

int run_conformance(const ConformanceRun& run,
                    const std::function<bool(const std::string&)>& emit) {
  return Checker(run, emit).run();
}

}  // namespace responder
