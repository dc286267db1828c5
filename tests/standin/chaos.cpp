#include "chaos.h"

#include <algorithm>
#include <memory>

namespace standin {

void chunkedBody(httplib::Response &response, std::string body, size_t sentBytes, int status,
                 const std::string &contentType)
{
    auto data = std::make_shared<std::string>(std::move(body));
    sentBytes = std::min(sentBytes, data->size());
    response.status = status;
    response.set_chunked_content_provider(
        contentType, [data, sentBytes](size_t offset, httplib::DataSink &sink) {
            if (offset < sentBytes)
                return sink.write(data->data() + offset, std::min<size_t>(4096, sentBytes - offset));
            if (sentBytes < data->size())
                return false; // closes the connection without the end chunk
            sink.done();
            return true;
        });
}

} // namespace standin
