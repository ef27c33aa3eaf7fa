// A real web server for tests: Debian's lighttpd on free loopback ports,
// serving a temporary directory the test fills. Plain HTTP always; HTTPS as
// well when asked, with a certificate made at start (for "localhost" and
// 127.0.0.1) that the test trusts through certificateFile(). Files whose
// name ends in ".php" run as shell scripts (CGI), so a test can answer
// uploads. The server ends, and the directory goes, with the object.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/testing/kept_server.h"

namespace tessel::testing {

class HttpTestServer {
public:
    struct Options {
        bool tls = false;
    };

    // Null when the server cannot run here; `why` then says why.
    static std::unique_ptr<HttpTestServer> start(Options options, std::string* why);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    const std::filesystem::path& documentRoot() const { return docs_; }
    uint16_t port() const { return port_; }
    uint16_t tlsPort() const { return tlsPort_; }
    // "http://127.0.0.1:<port><path>" and "https://localhost:<tls port><path>".
    std::string url(std::string_view path) const;
    std::string tlsURL(std::string_view path) const;
    // The certificate (PEM) the HTTPS port presents.
    std::filesystem::path certificateFile() const { return dir_ / "server.crt"; }

    // Writes a file below the document root (directories made as needed).
    void writeFile(std::string_view relative, std::string_view content) const;
    // A file of `size` random bytes.
    void writeRandomFile(std::string_view relative, size_t size) const;
    // A script that reads the whole request body and answers "received=<n>\n";
    // it also leaves <n> in the file "<relative>.received" beside itself.
    void writeUploadEndpoint(std::string_view relative) const;
    // What the last upload to that script brought; -1 before any.
    long long uploadedBytes(std::string_view relative) const;

    // The server's error log, for a failing test's message.
    std::string errorLog() const;

private:
    HttpTestServer() = default;
    bool launch(const Options& options, std::string* why);

    std::filesystem::path dir_;
    std::filesystem::path docs_;
    uint16_t port_ = 0;
    uint16_t tlsPort_ = 0;
    KeptServer server_;
};

} // namespace tessel::testing
