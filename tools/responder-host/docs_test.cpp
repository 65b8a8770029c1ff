// The README and the manual's pages against the code, as git's t0450 holds its documentation to
// --help: every number they state about the protocol and the kit is the constant's, every option
// that --help lists is documented and none that it does not, the protocol table is what the
// responder answers, the list of error kinds is the code's, and every page is reached.

#include <gtest/gtest.h>

#include <algorithm>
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
#include "protocol/handle_request.h"
#include "responder/error_kinds.h"
#include "responder/host/exit_codes.h"
#include "responder/host/reply_check.h"
#include "responder/host/responder_client.h"
#include "responder/host/timeouts.h"
#include "responder/protocol/wire.h"
#include "responder/responder_c.h"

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

// The rows of the Markdown table whose header line is `header`, each split into its cells.
std::vector<std::vector<std::string>> table_rows(const std::string& text,
                                                 const std::string& header) {
  std::vector<std::vector<std::string>> rows;
  const std::size_t start = text.find(header + "\n");
  if (start == std::string::npos) {
    return rows;
  }
  std::istringstream lines(text.substr(start));
  std::string line;
  std::getline(lines, line);  // the header
  std::getline(lines, line);  // |---|---|
  while (std::getline(lines, line) && line.size() > 2 && line.front() == '|') {
    std::vector<std::string> cells;
    for (std::size_t at = 2; at < line.size();) {
      const std::size_t end = line.find(" |", at);
      cells.push_back(line.substr(at, end - at));
      at = end + 3;
    }
    rows.push_back(cells);
  }
  return rows;
}

// The texts between backticks in `cell`.
std::vector<std::string> quoted(const std::string& cell) {
  std::vector<std::string> found;
  for (std::size_t at = cell.find('`'); at != std::string::npos; at = cell.find('`', at + 1)) {
    const std::size_t end = cell.find('`', at + 1);
    if (end == std::string::npos) {
      break;
    }
    found.push_back(cell.substr(at + 1, end - at - 1));
    at = end;
  }
  return found;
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
      // The Python package's copy of the header's numbers.
      {"python/responder/_library.py", "C_VERSION_MAJOR = {}", RESPONDER_C_VERSION_MAJOR},
      {"python/responder/_library.py", "C_VERSION_NUMBER = {}", RESPONDER_C_VERSION_NUMBER},
      {"python/responder/_library.py", "READ_SIZE = {}", RESPONDER_READ_SIZE},
      {"python/responder/_library.py", "MAX_REQUEST_SIZE = {}",
       static_cast<long long>(k_max_request_size)},
      {"python/responder/_library.py", "ERROR_MESSAGE_SIZE = {}", RESPONDER_ERROR_MESSAGE_SIZE},
      {"python/responder/_library.py", "RESULT_CAPACITY = {}", RESPONDER_RESULT_CAPACITY},
      {"python/responder/_library.py", "PROBLEM_CAPACITY = {}", RESPONDER_PROBLEM_CAPACITY},
      {"python/responder/client.py", "DEFAULT_TIMEOUT = {}.0", default_ms / 1000},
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

// The front page is short and leads to every page of the manual; every link of every page
// leads to a page there is, and every link within a page to one of its headings.
TEST(Docs, TheFrontPageLeadsToEveryPageAndEveryLinkToOneThereIs) {
  const std::string front = readme();
  EXPECT_LE(std::count(front.begin(), front.end(), '\n'), 300) << "README.md is a front page";
  const std::vector<std::string> pages = manual_pages();
  EXPECT_FALSE(pages.empty());
  for (const std::string& page : pages) {
    EXPECT_NE(front.find("](" + page + ")"), std::string::npos)
        << "README.md leads not to " << page;
  }
  std::vector<std::string> all = pages;
  all.insert(all.begin(), "README.md");
  for (const std::string& page : all) {
    const std::string text = source_file(page);
    const std::string directory = page.find('/') == std::string::npos ? "" : "docs/";
    // A heading's anchor, as GitHub makes it: lower case, spaces to '-', other punctuation gone.
    std::set<std::string> anchors;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("#", 0) == 0) {
        std::string anchor;
        for (const char c : line.substr(line.find(' ') + 1)) {
          if (c == ' ' || c == '-') {
            anchor += '-';
          } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
            anchor += c;
          } else if (c >= 'A' && c <= 'Z') {
            anchor += static_cast<char>(c - 'A' + 'a');
          }
        }
        anchors.insert(anchor);
      }
    }
    for (std::size_t at = text.find("]("); at != std::string::npos; at = text.find("](", at + 1)) {
      const std::string target = text.substr(at + 2, text.find(')', at) - at - 2);
      if (target.rfind("#", 0) == 0) {
        EXPECT_TRUE(anchors.count(target.substr(1))) << page << " links " << target;
      } else if (target.find("://") == std::string::npos) {
        EXPECT_TRUE(std::filesystem::exists(std::string(RESPONDER_SOURCE_DIR "/") + directory +
                                            target.substr(0, target.find('#'))))
            << page << " links " << target << ", which is not there";
      }
    }
  }
}

// The front page's table of requests and replies is what the responder answers: each request
// of a row, with its CR and LF written as \r and \n, gets the row's reply, a tag written as
// <tag of "ID">, and "the same" as the row above.
TEST(Docs, TheProtocolTableIsWhatTheResponderAnswers) {
  const auto rows = table_rows(readme(), "| request | reply |");
  ASSERT_GE(rows.size(), 4u) << "the README's protocol table was not found";
  const TagSecret secret = *parse_tag_secret("docs42");
  std::string previous;  // the reply the row above gives, a tag still as <tag of "ID">
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 2u);
    std::vector<std::string> requests = quoted(row[0]);
    if (row[0].find("empty") != std::string::npos) {
      requests.push_back("");
    }
    const std::vector<std::string> replies = quoted(row[1]);
    const std::string reply =
        row[1].rfind("the same", 0) == 0 ? previous : (replies.empty() ? "" : replies[0]);
    ASSERT_FALSE(reply.empty()) << row[1];
    for (const std::string& written : requests) {
      std::string request;  // with \r and \n as the bytes they stand for
      for (std::size_t at = 0; at < written.size(); ++at) {
        const bool escape = written[at] == '\\' && at + 1 < written.size() &&
                            (written[at + 1] == 'r' || written[at + 1] == 'n');
        request += escape ? (written[++at] == 'r' ? '\r' : '\n') : written[at];
      }
      std::string expected = reply;
      const std::string tag_of = "<tag of \"";
      if (expected.rfind(tag_of, 0) == 0) {
        const std::size_t end = expected.find("\">");
        expected = reply_tag(expected.substr(tag_of.size(), end - tag_of.size()), secret) +
                   expected.substr(end + 2);
      }
      const Reply answered = handle_request(request, secret);
      EXPECT_EQ(std::string(answered.bytes.data(), answered.size), expected) << row[0];
      const std::vector<long long> sizes = numbers_in(row[1], "({} bytes)");
      if (!sizes.empty()) {
        EXPECT_EQ(static_cast<long long>(answered.size), sizes[0]) << row[1];
      }
    }
    previous = reply;
  }
}

// The host kit page's table of error kinds is the list the code is made from, in its order,
// each with its C constant and its meaning.
TEST(Docs, ListEveryErrorKindAsTheCodeHasIt) {
  const auto rows =
      table_rows(source_file("docs/host-kit.md"), "| kind | C constant | what it says |");
  const struct {
    const char* name;
    const char* c_name;
    const char* meaning;
  } kinds[] = {
#define RESPONDER_ROW(name, NAME, kit_value, c_value, meaning) \
  {#name, "RESPONDER_ERROR_" #NAME, meaning},
      RESPONDER_ERROR_KINDS(RESPONDER_ROW)
#undef RESPONDER_ROW
  };
  ASSERT_EQ(rows.size(), std::size(kinds)) << "the host kit page lists another number of kinds";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 3u);
    EXPECT_EQ(quoted(rows[i][0]), std::vector<std::string>{kinds[i].name});
    EXPECT_EQ(quoted(rows[i][1]), std::vector<std::string>{kinds[i].c_name});
    EXPECT_EQ(rows[i][2], kinds[i].meaning);
  }
}

}  // namespace
}  // namespace responder
