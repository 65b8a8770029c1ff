#include "protocol/fields.h"

#include "protocol/find_semicolon.h"

namespace responder {

std::string_view trim_request(std::string_view request) {
  std::size_t end = request.size();
  while (end > 0 && (request[end - 1] == '\r' || request[end - 1] == '\n')) {
    --end;
  }
  // Views are built directly rather than with substr, whose range check can throw and so
  // would link exception support, and its start-up allocation, into the responder.
  return end == 0 ? request : std::string_view(request.data(), end);
}

FieldList split_fields(std::string_view trimmed_request) {
  FieldList list;
  const char* const data = trimmed_request.data();
  const std::size_t size = trimmed_request.size();
  std::size_t start = 0;
  while (start < size && list.count < k_max_fields_kept) {
    const char* const semicolon = find_semicolon(data + start, size - start);
    const std::size_t end =
        semicolon == nullptr ? size : static_cast<std::size_t>(semicolon - data);
    list.fields[list.count++] = std::string_view(data + start, end - start);
    start = end + 1;
  }
  return list;
}

}  // namespace responder
