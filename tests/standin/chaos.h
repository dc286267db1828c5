#pragma once
// Faults beside those of standin.h: a body sent with chunked transfer coding (no Content-Length), whole or
// cut before its last chunk, so that only the missing end chunk tells the client the body is incomplete.
#include <httplib.h>
#include <string>

namespace standin {

// Sends the first `sentBytes` of `body` in chunks. When that is all of it, the end chunk follows; otherwise
// the connection closes without it.
void chunkedBody(httplib::Response &response, std::string body, size_t sentBytes, int status = 200,
                 const std::string &contentType = "application/octet-stream");

} // namespace standin
