#include "tag_shapes.h"

#include <algorithm>

#include "responder/host/reply_check.h"

namespace responder::conformance {
namespace {

constexpr std::size_t k_cuts_to_look_for = 16;

bool is_upper_case_of(std::string_view got, std::string_view expected) {
  return std::equal(got.begin(), got.end(), expected.begin(), expected.end(), [](char g, char e) {
    return g == (e >= 'a' && e <= 'f' ? static_cast<char>(e - 'a' + 'A') : e);
  });
}

bool has_nibbles_swapped(std::string_view got, std::string_view expected) {
  if (got.size() != expected.size() || got.size() % 2 != 0) {
    return false;
  }
  for (std::size_t i = 0; i < got.size(); i += 2) {
    if (got[i] != expected[i + 1] || got[i + 1] != expected[i]) {
      return false;
    }
  }
  return true;
}

// MD5 of `bytes`, as the kit's tag function gives it: the tag is MD5 of its identifier followed
// by its secret, so the last six bytes go in as the secret.
std::string md5_hex(std::string_view bytes) {
  TagSecret tail{};
  const std::size_t head = bytes.size() - tail.bytes.size();
  std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(head), bytes.end(), tail.bytes.begin());
  return reply_tag(bytes.substr(0, head), tail);
}

}  // namespace

void TagShapes::look(std::string_view identifier, const TagSecret& secret,
                     std::string_view expected, std::string_view got) {
  ++m_looked;
  m_fits[upper_case] += is_upper_case_of(got, expected) ? 1u : 0u;
  m_fits[nibbles_swapped] += has_nibbles_swapped(got, expected) ? 1u : 0u;
  std::string secret_then_identifier(secret.bytes.begin(), secret.bytes.end());
  secret_then_identifier += identifier;
  m_fits[secret_first] += md5_hex(secret_then_identifier) == got ? 1u : 0u;
  if (m_cuts_looked < k_cuts_to_look_for) {
    ++m_cuts_looked;
    for (std::size_t length = 0; length < identifier.size(); ++length) {
      if (reply_tag(identifier.substr(0, length), secret) == got) {
        ++m_fits[identifier_cut];
        m_cut_lengths.push_back(length);
        m_every_cut_at_a_nul = m_every_cut_at_a_nul && identifier[length] == '\0' &&
                               identifier.substr(0, length).find('\0') == std::string_view::npos;
        break;
      }
    }
  }
}

std::vector<std::string> TagShapes::notes() const {
  std::vector<std::string> notes;
  if (m_looked == 0) {
    return notes;
  }
  const std::string lead = "note: every tag that differs is ";
  if (m_fits[upper_case] == m_looked) {
    notes.push_back(lead + "the right one in upper-case hex: tags are lower-case");
  }
  if (m_fits[nibbles_swapped] == m_looked) {
    notes.push_back(lead + "the right one with each byte's two hex digits swapped");
  }
  if (m_fits[secret_first] == m_looked) {
    notes.push_back(lead +
                    "MD5 of the secret followed by the identifier: the identifier comes first");
  }
  if (m_fits[identifier_cut] == m_cuts_looked) {
    const bool one_length = std::all_of(m_cut_lengths.begin(), m_cut_lengths.end(),
                                        [&](std::size_t n) { return n == m_cut_lengths[0]; });
    std::string where = m_every_cut_at_a_nul ? "at its first NUL"
                        : one_length         ? "to " + std::to_string(m_cut_lengths[0]) + " bytes"
                                             : "to fewer bytes than it has";
    notes.push_back(lead + "that of the identifier cut short, " + where +
                    ": the tag covers every byte of it");
  }
  return notes;
}

}  // namespace responder::conformance
