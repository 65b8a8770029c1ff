/*
 * Fixes the text of each ErrorKind, so a word that reaches logs or program output cannot change
 * unnoticed.
 */
#include "responder/host/result.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace responder {
namespace {

// Each kind's word is its name in the enum, once, as responder-host prints it.
TEST(ErrorKindName, NamesEveryKindAsItIsWritten) {
  const struct {
    ErrorKind kind;
    const char* name;
  } kinds[] = {
      {ErrorKind::other, "other"},
      {ErrorKind::cannot_start, "cannot_start"},
      {ErrorKind::timed_out, "timed_out"},
      {ErrorKind::ended, "ended"},
      {ErrorKind::out_of_step, "out_of_step"},
      {ErrorKind::request_refused, "request_refused"},
      {ErrorKind::bad_secret, "bad_secret"},
      {ErrorKind::closed, "closed"},
      {ErrorKind::wrong_reply, "wrong_reply"},
      {ErrorKind::none, "none"},
  };
  std::set<std::string> names;
  for (const auto& k : kinds) {
    EXPECT_STREQ(error_kind_name(k.kind), k.name);
    names.insert(k.name);
  }
  // A word listed twice would collapse in the set and leave it smaller than the ten rows.
  EXPECT_EQ(names.size(), std::size(kinds));
  // 99 matches no case in the switch, so the final return answers.
  EXPECT_STREQ(error_kind_name(static_cast<ErrorKind>(99)), "other");
  // Compiles only while the function stays constexpr.
  static_assert(error_kind_name(ErrorKind::timed_out)[0] == 't');
}

}  // namespace
}  // namespace responder
