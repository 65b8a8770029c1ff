#include "conformance.h"

#include <algorithm>
#include <optional>

#include "cases.h"
#include "host/printable.h"
#include "host/process/child_process.h"
#include "host/system/timeout_text.h"
#include "known_answers.h"
#include "read_judgement.h"
#include "reference_reply.h"
#include "report.h"
#include "responder/host/reply_check.h"
#include "tag_shapes.h"
#include "words.h"

namespace responder {
namespace {

using namespace conformance;

// How long a reply that came short is waited for, only to describe how it came; a host that
// reads once has taken the first part already.
constexpr std::chrono::milliseconds k_rest_of_reply{200};
// How often one group starts its responder again after it went out of step, before the rest of
// the group's cases are given up.
constexpr std::size_t k_restarts = 3;
constexpr std::size_t k_tag_digits = 32;

std::string expected_reply(const Case& c, const TagSecret& secret) {
  if (!c.identifier) {
    return c.result;
  }
  return reply_tag(*c.identifier, secret) + ";" + c.result;
}

// What an exchange leaves the conversation in.
enum class Next { go_on, restart, stop };

struct Exchanged {
  CaseResult result;
  Next next = Next::go_on;
};

class Checker {
 public:
  Checker(const ConformanceRun& run, Report& report) : m_run(run), m_report(report) {}

  // Runs every group; false, with nothing reported, when the responder cannot be started at all.
  bool run() {
    for (const Group& group : literal_groups()) {
      std::vector<std::pair<std::string, std::string>> cases;
      for (const Case& c : group.cases) {
        cases.emplace_back(c.request, expected_reply(c, m_run.secret));
      }
      conversation(group.name, cases);
      if (!m_cannot_start.empty()) {
        return false;
      }
    }
    std::vector<std::pair<std::string, std::string>> random;
    for (const std::string& request : random_requests(m_run.seed, k_random_requests)) {
      random.emplace_back(request, reference_reply(request, m_run.secret));
    }
    conversation(std::to_string(k_random_requests) +
                     " random requests to one responder, which keeps no state",
                 random);
    output_closed();
    missing_streams();
    standard_error();
    patterns();
    return true;
  }

  const std::string& cannot_start() const { return m_cannot_start; }

 private:
  Result<ChildProcess> start(SpawnOptions options = {}) {
    options.error = StreamSetup::pipe;
    options.capture_error = true;
    ++m_processes;
    return ChildProcess::start(m_run.command, options);
  }

  // Ends what is left of the responder's tree, and counts what it wrote on standard error.
  void end(ChildProcess& child) {
    child.kill();
    const CapturedOutput& written = child.captured_error();
    if (m_error_output.bytes.empty()) {
      m_error_output.bytes = written.bytes;
    }
    m_error_output.total += written.total;
  }

  std::string timeout_text() const { return responder::timeout_text(m_run.timeout); }

  // One request and its reply, read once as a host reads it.
  Exchanged exchange(ChildProcess& child, const std::string& request, const std::string& expected) {
    const std::string name = quote_ends(request);
    const auto failed = [&](std::string reason, Next next) {
      return Exchanged{{name, Verdict::failed, std::move(reason)}, next};
    };
    char buffer[k_read_buffer_size];
    auto waiting = child.look_for_output();
    if (!waiting) {
      return failed("cannot look at its output: " + waiting.error(), Next::stop);
    }
    if (waiting.value() > 0) {
      auto early = child.read_some(buffer, sizeof buffer, m_run.timeout);
      const std::string bytes = early ? std::string(buffer, early.value()) : "";
      return failed(std::to_string(waiting.value()) +
                        " bytes came before the request was sent (a reply written twice, or "
                        "late): " +
                        quote_ends(bytes),
                    Next::restart);
    }
    const Deadline deadline(m_run.timeout);
    if (auto written = child.write(request, deadline); !written) {
      return failed(written.error_kind() == ErrorKind::ended
                        ? "it ended before it took the request"
                        : "it did not take the request: " + written.error(),
                    Next::stop);
    }
    auto n = child.read_some(buffer, sizeof buffer, deadline);
    if (!n) {
      return failed(
          n.error_kind() == ErrorKind::timed_out ? no_answer_within(m_run.timeout) : n.error(),
          Next::stop);
    }
    if (n.value() == 0) {
      return failed("it closed its output instead of replying", Next::stop);
    }
    const std::string got(buffer, n.value());
    const ReadJudgement judged = judge_read(expected, got, m_previous_expected);
    switch (judged.is) {
      case ReadIs::the_reply:
        m_tags_right += expected.size() > k_tag_digits ? 1u : 0u;
        return {{name, Verdict::passed, ""}, Next::go_on};
      case ReadIs::its_start:
        note_tag(request, expected, got);
        return came_short(child, name, got, expected);
      case ReadIs::wrong:
        break;
    }
    note_tag(request, expected, got);
    return failed(judged.reason, judged.restart ? Next::restart : Next::go_on);
  }

  // The first read held the start of the reply alone: the rest, if it comes soon, says how the
  // reply was written.
  Exchanged came_short(ChildProcess& child, const std::string& name, const std::string& first,
                       const std::string& expected) {
    std::string all = first;
    std::string sizes = std::to_string(first.size());
    std::size_t reads = 1;
    const Deadline rest(std::min(m_run.timeout, k_rest_of_reply));
    char buffer[k_read_buffer_size];
    while (all.size() < expected.size()) {
      auto n = child.read_some(buffer, sizeof buffer, rest);
      if (!n || n.value() == 0) {
        break;
      }
      all.append(buffer, n.value());
      sizes += " then " + std::to_string(n.value());
      ++reads;
    }
    if (reads == 1) {
      return {{name, Verdict::failed,
               "the reply is only the first " + std::to_string(first.size()) + " of " +
                   std::to_string(expected.size()) + " bytes, " + quote_ends(first) +
                   ", and no more came within " + std::to_string(k_rest_of_reply.count()) + " ms"},
              Next::restart};
    }
    std::string reason = "the reply came in " + std::to_string(reads) + " reads, " + sizes +
                         " bytes: a host that reads once takes the first part as the whole reply";
    if (all != expected) {
      reason += "; all of it: " + differ(expected, all);
    }
    return {{name, Verdict::failed, reason},
            all.size() >= expected.size() ? Next::go_on : Next::restart};
  }

  // A tagged reply whose result is right and whose tag is not: a sign of another secret, or of
  // a slip in the tag code that its shape may tell.
  void note_tag(const std::string& request, const std::string& expected, const std::string& got) {
    const auto identifier = reference_identifier(request);
    if (identifier && expected.size() > k_tag_digits && got.size() == expected.size() &&
        got.compare(k_tag_digits, std::string::npos, expected, k_tag_digits) == 0) {
      ++m_tags_wrong;
      m_shapes.look(*identifier, m_run.secret, std::string_view(expected).substr(0, k_tag_digits),
                    std::string_view(got).substr(0, k_tag_digits));
    }
  }

  // Its input closed: it must end with 0, write nothing more, and leave no process running.
  std::vector<CaseResult> end_of_input(ChildProcess& child) {
    std::vector<CaseResult> results;
    const std::string ends = "at the end of its input it ends with 0 and writes nothing more";
    child.close_input();
    std::string failure;
    auto rest = child.read_to_end(m_run.timeout, 1 << 16);
    if (!rest) {
      failure = "after its input ended: " + rest.error();
    } else if (!rest.value().empty()) {
      failure = "it wrote " + quote_ends(rest.value()) + " after its last reply";
    }
    auto code = child.finish(m_run.timeout);
    if (failure.empty() && !code) {
      failure = "at the end of its input: " + code.error();
    } else if (failure.empty() && code.value() != 0) {
      failure = "it ended with " + std::to_string(code.value()) + " at the end of its input, not 0";
    }
    results.push_back({ends, failure.empty() ? Verdict::passed : Verdict::failed, failure});
    results.push_back(processes_left(child, static_cast<bool>(code)));
    return results;
  }

  // Whatever the responder started must have ended with it.
  CaseResult processes_left(ChildProcess& child, bool ended) {
    CaseResult result{m_run.under_launcher
                          ? "it leaves no process running in the launcher's process group or "
                            "job (a service the launcher keeps on purpose leaves the group, as "
                            "Wine's wineserver does, and is not counted)"
                          : "it leaves no process running after its input ended",
                      Verdict::passed, ""};
    if (!ended) {
      result.verdict = Verdict::failed;
      result.reason = "not checked: it did not end";
      return result;
    }
    auto left = child.count_tree();
    if (!left) {
      result.verdict = Verdict::skipped;
      result.reason = "this platform cannot tell (" + left.error() + ")";
    } else if (left.value() > 0) {
      result.verdict = Verdict::failed;
      result.reason =
          "it left " + std::to_string(left.value()) + " processes running after its input ended";
    }
    return result;
  }

  // One responder for the group, each request answered before the next is sent, and then the
  // end of its input. A responder that goes out of step is started again, a few times; one that
  // stops answering gives up the rest of the group.
  void conversation(const std::string& name,
                    const std::vector<std::pair<std::string, std::string>>& cases) {
    std::vector<CaseResult> results;
    std::string stopped;
    std::size_t restarts = 0;
    m_previous_expected.clear();
    auto child = start();
    if (!child && m_processes == 1) {
      // The very first start: nothing of the protocol can be checked, and that is said once.
      m_cannot_start = child.error();
      return;
    }
    if (!child) {
      stopped = "it cannot be started: " + child.error();
    }
    for (const auto& [request, expected] : cases) {
      if (!stopped.empty()) {
        results.push_back({quote_ends(request), Verdict::failed, "not run: " + stopped});
        continue;
      }
      Exchanged exchanged = exchange(child.value(), request, expected);
      m_previous_expected = expected;
      results.push_back(exchanged.result);
      if (exchanged.next == Next::go_on) {
        continue;
      }
      end(child.value());
      if (exchanged.next == Next::stop) {
        stopped = "an earlier case stopped the responder: " + exchanged.result.reason;
        continue;
      }
      if (++restarts > k_restarts) {
        stopped = "it went out of step " + std::to_string(k_restarts + 1) + " times in this group";
        continue;
      }
      child = start();
      m_previous_expected.clear();
      if (!child) {
        stopped = "it cannot be started again: " + child.error();
      }
    }
    if (stopped.empty()) {
      for (CaseResult& result : end_of_input(child.value())) {
        results.push_back(std::move(result));
      }
      end(child.value());
    } else {
      results.push_back({"at the end of its input it ends with 0 and writes nothing more",
                         Verdict::failed, "not run: " + stopped});
      results.push_back({"it leaves no process running after its input ended", Verdict::failed,
                         "not run: " + stopped});
    }
    m_report.group(name, results);
  }

  // Its output closed by the host: the next reply's write fails, and it ends with 0, not by
  // SIGPIPE and not spinning.
  void output_closed() {
    const std::string name = "its output closed";
    CaseResult result{"it ends with 0 at its next write", Verdict::passed, ""};
    auto child = start();
    if (!child) {
      m_report.group(name, {{result.name, Verdict::failed, "cannot start it: " + child.error()}});
      return;
    }
    const std::string request = "7;" + std::string(k_command);
    Exchanged first = exchange(child.value(), request, reference_reply(request, m_run.secret));
    if (first.result.verdict == Verdict::failed) {
      result.verdict = Verdict::failed;
      result.reason = "its first reply: " + first.result.reason;
    } else {
      child->close_output();
      (void)child->write("8;" + std::string(k_command), m_run.timeout);
      auto code = child->wait(m_run.timeout);
      if (!code && code.error_kind() == ErrorKind::timed_out) {
        result.reason =
            "it did not end within " + timeout_text() + " of a write to its closed output";
      } else if (!code) {
        result.reason = code.error();
      } else if (code.value() != 0) {
        result.reason = "it ended with " + std::to_string(code.value()) + ", not 0";
      }
      result.verdict = result.reason.empty() ? Verdict::passed : Verdict::failed;
    }
    end(child.value());
    m_report.group(name, {result});
  }

  // Started without its standard input, or its output: it ends with 1 and writes nothing.
  void missing_streams() {
    const std::string name = "a standard stream missing at start";
    std::vector<CaseResult> results;
    for (const bool input_missing : {true, false}) {
      const std::string which = input_missing ? "input" : "output";
      CaseResult result{"without its " + which + " it ends with 1", Verdict::passed, ""};
      if (m_run.under_launcher) {
        result.verdict = Verdict::skipped;
        result.reason = "a launcher stands between, and gets the missing stream itself";
        results.push_back(result);
        continue;
      }
      SpawnOptions options;
      (input_missing ? options.input : options.output) = StreamSetup::closed;
      auto child = start(options);
      if (!child) {
        results.push_back({result.name, Verdict::failed, "cannot start it: " + child.error()});
        continue;
      }
      if (input_missing) {
        auto output = child->read_to_end(m_run.timeout, 1 << 16);
        if (output && !output.value().empty()) {
          result.reason = "it wrote " + quote_ends(output.value());
        }
      }
      auto code = child->finish(m_run.timeout);
      if (result.reason.empty() && !code) {
        result.reason = code.error();
      } else if (result.reason.empty() && code.value() != 1) {
        result.reason = "it ended with " + std::to_string(code.value()) + ", not 1";
      }
      result.verdict = result.reason.empty() ? Verdict::passed : Verdict::failed;
      end(child.value());
      results.push_back(result);
    }
    m_report.group(name, results);
  }

  void standard_error() {
    CaseResult result{
        "nothing from any of the " + std::to_string(m_processes) + " processes started",
        Verdict::passed, ""};
    if (m_error_output.total > 0) {
      result.verdict = Verdict::failed;
      result.reason = "it wrote " + std::to_string(m_error_output.total) +
                      " bytes there: " + quoted_excerpt(m_error_output.bytes);
    }
    m_report.group("it writes nothing on standard error", {result});
  }

  // What the failures add up to, said the way an integrator meets it.
  void patterns() {
    const std::vector<std::string> shapes = m_shapes.notes();
    for (const std::string& shape : shapes) {
      m_report.note(shape);
    }
    if (shapes.empty() && m_tags_wrong > 0 && m_tags_right == 0) {
      m_report.note(
          "note: every tag differs while the results are right: the responder holds "
          "another secret than --secret-file");
    }
    if (m_run.under_launcher && m_error_output.total > 0) {
      m_report.note(
          "note: the launcher wrote on standard error; for Wine, prepare the prefix "
          "first: wineboot -i, and run with WINEDEBUG=-all");
    }
  }

  const ConformanceRun& m_run;
  Report& m_report;
  std::size_t m_processes = 0;
  std::size_t m_tags_right = 0;
  std::size_t m_tags_wrong = 0;
  TagShapes m_shapes;
  std::string m_previous_expected;  // the reply the conversation's last request asked for
  std::string m_cannot_start;
  CapturedOutput m_error_output;
};

}  // namespace

std::string checker_problem(const TagSecret& secret) {
  if (std::string problem = tag_function_problem(); !problem.empty()) {
    return problem;
  }
  for (const Group& group : literal_groups()) {
    for (const Case& c : group.cases) {
      if (reference_reply(c.request, secret) != expected_reply(c, secret)) {
        return "its table and its reference disagree on " + quote_ends(c.request);
      }
    }
  }
  return "";
}

int run_conformance(const ConformanceRun& run,
                    const std::function<bool(const std::string&)>& emit) {
  Report report(run.tap, emit);
  report.note("conformance: seed " + std::to_string(run.seed) + " (--seed " +
              std::to_string(run.seed) + " replays this run)");
  // Nothing it finds could be trusted if the checker itself is wrong.
  if (const std::string problem = checker_problem(run.secret); !problem.empty()) {
    (void)emit(run.tap ? "Bail out! the checker itself: " + problem + "\n"
                       : "FAILED the checker itself: " + problem + "\n");
    return 1;
  }
  Checker checker(run, report);
  if (!checker.run()) {
    (void)emit(run.tap ? "Bail out! it cannot be started: " + checker.cannot_start() + "\n"
                       : "FAILED it cannot be started: " + checker.cannot_start() + "\n");
    return 1;
  }
  return report.finish();
}

}  // namespace responder
