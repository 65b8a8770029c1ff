#include "host/system/timeout_text.h"

namespace responder {

std::string timeout_text(std::chrono::milliseconds timeout) {
  return std::to_string(timeout.count()) + " ms";
}

std::string no_answer_within(std::chrono::milliseconds timeout) {
  return "no answer within " + timeout_text(timeout);
}

}  // namespace responder
