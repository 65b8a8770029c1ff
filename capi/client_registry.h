#pragma once

// The clients the C interface has made and not freed, so that a call with a freed or foreign
// pointer is an error instead of a use of freed memory. Only addresses are compared; nothing
// behind a pointer is read before it is found here.

struct responder_client;

namespace responder::c_api {

// May throw std::bad_alloc; the client is then not recorded.
void add_live(const responder_client* client);
bool is_live(const responder_client* client);
// True when the client was live, and is now forgotten.
bool remove_live(const responder_client* client);

}  // namespace responder::c_api
