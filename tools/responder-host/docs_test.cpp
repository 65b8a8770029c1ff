// The README and the manual's pages against the code, as git's t0450 holds its documentation to
// --help: every number they state about the protocol and the kit is the constant's, and every
// option that --help lists is documented, none that it does not.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/printable.h"
#include "host/process/windows_rules.h"
#include "host_options.h"
#include "responder/host/exit_codes.h"
#include "responder/host/responder_client.h"
#include "responder/host/timeouts.h"
#include "responder/protocol/wire.h"

namespace responder {
namespace {

std::string source_file(const std::string& path) {
  std::ifstream file(RESPONDER_SOURCE_DIR "/" + path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string readme() {
  return source_file("README.md");
}

// The manual's pages, docs/*.md by name, as paths from the tree's root.
std::vector<std::string> manual_pages() {
  std::vector<std::string> pages;
  if (!std::filesystem::is_directory(RESPONDER_SOURCE_DIR "/docs")) {
    return pages;
  }
  for (const auto& entry : std::filesystem::directory_iterator(RESPONDER_SOURCE_DIR "/docs")) {
    if (entry.path().extension() == ".md") {
      pages.push_back("docs/" + entry.path().filename().string());
    }
  }
  std::sort(pages.begin(), pages.end());
  return pages;
}

// The front page and every page of the manual, as one text.
std::string documentation() {
  std::string text = readme();
  for (const std::string& page : manual_pages()) {
    text += '\n';
    text += source_file(page);
  }
  return text;
}

// The README's prose wraps, so a phrase is matched across any run of spaces and line breaks.
std::string flattened(const std::string& text) {
  std::string flat;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\n';
    if (!space || (!flat.empty() && flat.back() != ' ')) {
      flat += space ? ' ' : c;
    }
  }
  return flat;
}

// A source file's text with each line's comment marks ("//", "#", a C comment's leading "*")
// dropped, so that a comment's phrase reads as prose across its lines.
std::string without_comment_marks(const std::string& text) {
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::size_t at = line.find_first_not_of(' ');
    for (const char* mark : {"//", "#", "*"}) {
      if (at != std::string::npos && line.compare(at, std::strlen(mark), mark) == 0 &&
          !(std::string_view(mark) == "#" && line.compare(at, 7, "#define") == 0)) {
        at += std::strlen(mark);
        break;
      }
    }
    out += at == std::string::npos ? "" : line.substr(at);
    out += '\n';
  }
  return out;
}

// Every number that stands where "{}" is in `phrase`, in the order they come. (No std::regex:
// GCC 12's sanitizer builds warn falsely inside it.)
std::vector<long long> numbers_in(const std::string& text, const std::string& phrase) {
  const std::size_t hole = phrase.find("{}");
  const std::string before = phrase.substr(0, hole);
  const std::string after = phrase.substr(hole + 2);
  std::vector<long long> found;
  for (std::size_t at = text.find(before); at != std::string::npos;
       at = text.find(before, at + 1)) {
    std::size_t end = at + before.size();
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
      ++end;
    }
    if (end > at + before.size() && text.compare(end, after.size(), after) == 0) {
      found.push_back(std::stoll(text.substr(at + before.size(), end - at - before.size())));
    }
  }
  return found;
}

TEST(Docs, StateTheNumbersTheCodeHas) {
  const std::string text = flattened(documentation());
  const long long default_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(k_default_timeout).count();
  const struct {
    const char* phrase;  // with {} where the number stands
    long long value;
  } numbers[] = {
      {"at most {} bytes, any byte values", static_cast<long long>(k_max_request_size)},
      {"one read of at most {} bytes returns", static_cast<long long>(k_max_request_size)},
      {"request of more than {} bytes is answered in pieces",
       static_cast<long long>(k_max_request_size)},
      {"A request is 1 to {} bytes", static_cast<long long>(k_max_request_size)},
      {"a line of input longer than {} bytes", static_cast<long long>(k_max_request_size)},
      {"**Reply.** At most {} bytes", static_cast<long long>(k_max_reply_size)},
      {"in at most {} bytes; anything else", static_cast<long long>(k_max_reply_size)},
      {"`set_timeout`, {} s by default", default_seconds},
      {"how long to wait for each reply (default {},", default_seconds},
      {"ended with exit code {}.", static_cast<long long>(k_killed_exit_code)},
      {"cut to its first {} bytes", static_cast<long long>(ResponderOptions{}.error_limit)},
  };
  for (const auto& n : numbers) {
    const std::vector<long long> found = numbers_in(text, n.phrase);
    EXPECT_FALSE(found.empty()) << "the documentation no longer says: " << n.phrase;
    for (const long long value : found) {
      EXPECT_EQ(value, n.value) << "documentation: " << n.phrase;
    }
  }
}

// The public headers' contracts and the examples' own texts say numbers too: each is the
// constant's, so that changing a constant and not its words fails here.
TEST(Docs, HeadersAndExamplesStateTheNumbersTheCodeHas) {
  const long long default_ms = k_default_timeout.count();
  const long long error_limit = static_cast<long long>(ResponderOptions{}.error_limit);
  const struct {
    const char* file;
    const char* phrase;  // with {} where the number stands
    long long value;
  } numbers[] = {
      {"include/responder/host/responder_client.h", "writes one request, 1 to {} bytes",
       static_cast<long long>(k_max_request_size)},
      {"include/responder/host/responder_client.h", "cut to about {} bytes",
       static_cast<long long>(k_quote_limit)},
      {"include/responder/host/responder_client.h", "std::size_t error_limit = {};", error_limit},
      {"include/responder/host/responder_client.h", "longer than {} UTF-16 characters",
       static_cast<long long>(k_windows_program_path_limit)},
      {"include/responder/host/reply_check.h", "of at most {} bytes",
       static_cast<long long>(k_max_reply_size)},
      {"include/responder/responder_c.h", "#define RESPONDER_DEFAULT_TIMEOUT_MS {}u", default_ms},
      {"include/responder/responder_c.h", "the rest is counted ({})", error_limit},
      {"include/responder/responder_c.h", "#define RESPONDER_MAX_REQUEST_SIZE {}",
       static_cast<long long>(k_max_request_size)},
      {"examples/python/host.py", "--timeout in milliseconds, {} unless given", default_ms},
      {"examples/python/host.py", "MAX_REQUEST = {}", static_cast<long long>(k_max_request_size)},
      {"examples/python/host.py", "MAX_REPLY = {}", static_cast<long long>(k_max_reply_size)},
      {"examples/python/host.py", "DEFAULT_TIMEOUT_MS = {}", default_ms},
  };
  for (const auto& n : numbers) {
    const std::vector<long long> found =
        numbers_in(flattened(without_comment_marks(source_file(n.file))), n.phrase);
    EXPECT_FALSE(found.empty()) << n.file << " no longer says: " << n.phrase;
    for (const long long value : found) {
      EXPECT_EQ(value, n.value) << n.file << ": " << n.phrase;
    }
  }
}

std::set<std::string> options_in(const std::string& text) {
  std::set<std::string> options;
  for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 1)) {
    std::size_t end = at + 2;
    if (end >= text.size() || text[end] < 'a' || text[end] > 'z') {
      continue;
    }
    while (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z') || text[end] == '-')) {
      ++end;
    }
    options.insert(text.substr(at, end - at));
  }
  return options;
}

TEST(Docs, DocumentEveryOptionOfHelpAndNoOther) {
  const std::string text = documentation();
  const std::set<std::string> help = options_in(host_usage());
  const std::set<std::string> documented = options_in(text);
  for (const std::string& option : help) {
    EXPECT_TRUE(documented.count(option)) << option << " is in --help, not in the documentation";
  }
  // Within the manual's own section on the command, every option is one --help knows.
  const std::size_t start = text.find("\n## responder-host\n");
  ASSERT_NE(start, std::string::npos);
  const std::size_t end = text.find("\n## ", start + 1);
  for (const std::string& option : options_in(text.substr(start, end - start))) {
    EXPECT_TRUE(help.count(option)) << option << " is in the manual's section, not in --help";
  }
  // Each usage line of --help is a mode the README's examples show.
  std::istringstream usage(host_usage());
  for (std::string line; std::getline(usage, line) && !line.empty();) {
    const std::string mode = line.substr(line.find("[OPTION...]") + 12);
    const std::string shown = mode == "[--] REQUEST..." ? "responder-host '7;Version'" : mode;
    EXPECT_NE(text.find(mode == "-" ? "| responder-host -" : shown), std::string::npos)
        << "no example of: " << line;
  }
}

}  // namespace
}  // namespace responder
