// The workplace's HTTP client on Boost.Beast. Each call runs its own I/O
// context on the calling thread: connecting, writing and reading are
// asynchronous operations under the stream's deadline, and the context runs
// until the step ends, so no wait outlasts its time limit.
#include "app/net/http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <limits>
#include <vector>
#include <string>

namespace app::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The largest answer read: far above any reply of the main PC, so only a
// broken or hostile peer meets it.
constexpr std::uint64_t kAnswerLimit = 256ull * 1024 * 1024;
constexpr std::uint32_t kHeaderLimit = 16 * 1024;

struct Target {
    std::string host;
    unsigned short port = 0;
    std::string path;
};

Target parse_url(const QString& url) {
    const QString scheme = QStringLiteral("http://");
    if (!url.startsWith(scheme)) throw HttpFailure("not an http url");
    const QString rest = url.mid(scheme.size());
    const qsizetype slash = rest.indexOf(u'/');
    const QString authority = slash < 0 ? rest : rest.left(slash);
    const qsizetype colon = authority.lastIndexOf(u':');
    if (colon <= 0) throw HttpFailure("the url names no port");
    bool ok = false;
    const uint port = authority.mid(colon + 1).toUInt(&ok);
    if (!ok || port == 0 || port > 65535) throw HttpFailure("the url's port is not a port");
    return {authority.left(colon).toStdString(), static_cast<unsigned short>(port),
            slash < 0 ? std::string("/") : rest.mid(slash).toStdString()};
}

// Runs the context until the pending operation has ended; its error, if any, ends the exchange.
void finish(asio::io_context& ioc, const beast::error_code& ec, const char* step) {
    ioc.run();
    ioc.restart();
    if (ec) throw HttpFailure(std::string(step) + ": " + ec.message());
}

}  // namespace

HttpAnswer http_post(const QString& url, const QByteArray& body, std::chrono::milliseconds timeout,
                     const QString& local_address) {
    const Target target = parse_url(url);
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    beast::error_code ec;

    // An address is used as it is; a name is resolved by the system.
    std::vector<tcp::endpoint> endpoints;
    const asio::ip::address address = asio::ip::make_address(target.host, ec);
    if (!ec) {
        endpoints.emplace_back(address, target.port);
    } else {
        ec = {};
        tcp::resolver resolver(ioc);
        const auto results = resolver.resolve(target.host, std::to_string(target.port), ec);
        if (ec) throw HttpFailure("resolve: " + ec.message());
        for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    }

    stream.expires_after(timeout);
    if (local_address.isEmpty()) {
        stream.async_connect(endpoints, [&](const beast::error_code& e, const tcp::endpoint&) { ec = e; });
    } else {
        // Bound first, then one address tried: a list of them would open the socket anew.
        const asio::ip::address local = asio::ip::make_address(local_address.toStdString(), ec);
        if (ec || address.is_unspecified()) throw HttpFailure("a local address needs a host given as an address");
        stream.socket().open(endpoints.front().protocol(), ec);
        if (!ec) stream.socket().bind(tcp::endpoint(local, 0), ec);
        if (ec) throw HttpFailure("bind: " + ec.message());
        stream.async_connect(endpoints.front(), [&](const beast::error_code& e) { ec = e; });
    }
    finish(ioc, ec, "connect");

    http::request<http::string_body> request{http::verb::post, target.path, 11};
    request.set(http::field::host, target.host + ":" + std::to_string(target.port));
    request.set(http::field::content_type, "application/octet-stream");
    request.set(http::field::connection, "close");
    request.body().assign(body.constData(), std::size_t(body.size()));
    request.prepare_payload();

    stream.expires_after(timeout);
    http::async_write(stream, request, [&](const beast::error_code& e, std::size_t) { ec = e; });
    finish(ioc, ec, "write");

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kAnswerLimit);
    http::async_read_header(stream, buffer, parser, [&](const beast::error_code& e, std::size_t) { ec = e; });
    finish(ioc, ec, "read header");

    HttpAnswer answer;
    answer.status = static_cast<int>(parser.get().result_int());
    if (answer.status != 200) return answer;  // an error status is judged by its code alone

    http::async_read(stream, buffer, parser, [&](const beast::error_code& e, std::size_t) { ec = e; });
    finish(ioc, ec, "read body");
    const std::string& text = parser.get().body();
    answer.body = QByteArray(text.data(), qsizetype(text.size()));
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    return answer;
}

}  // namespace app::net
