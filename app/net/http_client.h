#pragma once
// The workplace's HTTP client: one POST of a body, one answer, every wait
// bounded. The parser and the sockets live in http_client.cpp alone; the rest
// of the program sees this small interface. It speaks to an address directly
// and never through a proxy.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <stdexcept>

namespace app::net {

// No exchange took place: the address did not resolve, the connection was
// refused, reset or closed without an answer, a deadline passed, or what came
// back was not a readable HTTP answer. The text is for the log only.
class HttpFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HttpAnswer {
    int status = 0;
    QByteArray body;  // read only for status 200
};

// POSTs `body` to `url` ("http://host:port/path") with the content type
// application/octet-stream and its Content-Length. `timeout` bounds the
// connecting, then the sending and reading of the answer, each on its own.
// Throws HttpFailure when no answer was read, also for a url of another form
// (a host that cannot be addressed). `local_address`: the address the
// connection leaves from, for a host given as an address (the load program's
// workplaces stand for PCs of their own on loopback); empty: the system's.
HttpAnswer http_post(const QString& url, const QByteArray& body, std::chrono::milliseconds timeout,
                     const QString& local_address = QString());

}  // namespace app::net
