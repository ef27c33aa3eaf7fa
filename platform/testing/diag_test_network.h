// A small routed network of the test's own, for the Wi-Fi diagnostics'
// probes: four network namespaces joined by veth pairs.
//
//   client              router                 upstream              far
//   en0 192.168.1.20 -- lan0 192.168.1.1       lan0 10.0.0.1         eth0 198.51.100.2
//                       wan0 10.0.0.2 -------- wan0 198.51.100.1 --- lo: the reference
//                       dnsmasq on :53                                addresses and the web
//                                                                     address, lighttpd :80 :443
//
// The client's interface bears the Wi-Fi interface's name, so a daemon run
// in the client namespace finds the address, router and DNS server that the
// dynamic store names; a traceroute from there sees two private hops
// (192.168.1.1, then 10.0.0.1) before the far host. dnsmasq answers the web
// host names (and only them: other names get "no such name"); lighttpd
// serves a small page over HTTP and HTTPS, with a certificate made at
// set-up by a CA of the network's own that installTrust() hands to a test
// root's tools, and, when asked, the speed-test files.
//
// The namespaces, the veth pairs in them and the servers go when the
// object does; the servers also end with the test process however it ends.
// Every name carries the creating process's id, so tests that run at once
// never meet; what a killed test left behind is removed by the next network
// made. Making namespaces needs root: unavailableReason() says why a
// machine cannot, for a test's skip.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/kept_server.h"

namespace tessel::testing {

class DiagTestNetwork {
public:
    struct Options {
        // The client side: the Wi-Fi interface's name and its address, in
        // the router's 192.168.1.0/24.
        std::string interfaceName = "en0";
        std::string clientAddress = "192.168.1.20";
        // Addresses the far host answers on (ping, traceroute) besides its
        // link address: the reference servers of the diagnostics.
        std::vector<std::string> farAddresses = {"1.1.1.1", "8.8.8.8", "9.9.9.9", "208.67.222.222"};
        // The web server's address, and the names dnsmasq gives it (the
        // certificate covers each of them and the address).
        std::string webAddress = "203.0.113.10";
        std::vector<std::string> webHostNames = {"connectivity-check.corvex.com", "www.corvex.com"};
        // Further names dnsmasq answers, name -> IPv4 address.
        std::map<std::string, std::string> extraHosts;
        // The speed-test files below /speedtest/: a generated picture
        // "random<side>x<side>.jpg" for each side of speedTestSides() and
        // "upload.php", which takes a POST of any size and answers
        // "size=<bytes received>".
        bool speedTestFiles = false;
        // Further files the web server serves: path below its root ("a/b.txt")
        // -> content (a server list, say).
        std::map<std::string, std::string> files;
        // Where the configuration, certificates, logs and served files go;
        // empty: a directory below the test's root.
        std::filesystem::path directory;
    };

    // The namespaces, in the order of the path.
    enum class Node { Client, Router, Upstream, Far };
    // The links: client-router, router-upstream, upstream-far.
    enum class Link { ClientRouter, RouterUpstream, UpstreamFar };

    static constexpr const char* kRouterAddress = "192.168.1.1";
    static constexpr const char* kUpstreamAddress = "10.0.0.1";
    static constexpr const char* kFarLinkAddress = "198.51.100.2";

    // Why this machine cannot make the network (not root, no ip, dnsmasq or
    // lighttpd, namespaces refused), or empty.
    static std::string unavailableReason();

    // Makes the network and waits until it serves: the DNS server answers
    // the web host names and the web server takes connections from the
    // client namespace. Null, with `error`, when a step fails (what was
    // made is removed again).
    static std::unique_ptr<DiagTestNetwork> create(const Options& options, std::string* error = nullptr);
    static std::unique_ptr<DiagTestNetwork> create(std::string* error = nullptr) { return create(Options{}, error); }

    DiagTestNetwork(const DiagTestNetwork&) = delete;
    DiagTestNetwork& operator=(const DiagTestNetwork&) = delete;
    ~DiagTestNetwork() { teardown(); }

    const Options& options() const { return options_; }
    // The namespace's name (for "ip netns exec NAME ...", "ip -n NAME ...").
    const std::string& name(Node node) const { return names_[size_t(node)]; }
    std::vector<std::string> namespaces() const { return {names_.begin(), names_.end()}; }
    const std::string& interfaceName() const { return options_.interfaceName; }
    const std::string& clientAddress() const { return options_.clientAddress; }
    std::string routerAddress() const { return kRouterAddress; }
    std::string dnsServerAddress() const { return kRouterAddress; }
    const std::string& webHostName() const { return options_.webHostNames.front(); }
    // "https://<web host name>/" (or "http://...").
    std::string webURL(bool https = true) const;
    // The speed-test server's upload URL, "http://<web host>/speedtest/upload.php".
    std::string speedTestUploadURL() const;
    // The picture sides the speed-test files have.
    static const std::vector<int>& speedTestSides();
    // The size of the generated picture of a side.
    static std::uintmax_t speedTestPictureBytes(int side);
    // The small page the web server answers at "/".
    static const std::string& pageText();

    const std::filesystem::path& directory() const { return directory_; }
    // The CA certificate (PEM) the web server's certificate is signed by.
    std::filesystem::path trustFile() const { return directory_ / "ca.pem"; }
    // Makes the CA trusted by the tools and the URL sessions of `root` (its
    // trust store, see platform/systools); false when it cannot be written.
    bool installTrust(const std::filesystem::path& root) const;

    // Takes a link down (probes across it fail: the end nearer the client
    // stays up without a carrier) or up again with its routes, and waits
    // until the nearer end shows the carrier state.
    bool setLinkUp(Link link, bool up);

    // `argv` as run in a namespace: "ip netns exec NAME argv...". Run that
    // way a program also gets the namespace's resolver (its
    // /etc/resolv.conf names the DNS server).
    std::vector<std::string> commandIn(Node node, std::vector<std::string> argv) const;

    struct Run {
        int status = -1; // exit status; -1 when killed at the limit or not started
        std::string output; // standard output and standard error
    };
    // Runs a program (found on PATH) in a namespace, to its end or until
    // `limit` (then killed).
    Run runIn(Node node, std::vector<std::string> argv,
              std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    // Moves the calling thread into the client namespace, with the
    // namespace's resolver (a mount namespace of the thread's own in which
    // /etc/resolv.conf names the DNS server, and /sys shows the client's
    // interfaces), until the scope ends. Every process and thread it starts
    // meanwhile (a launcher, the daemons that starts) runs there too; the
    // process's other threads stay where they are. Those processes must end before
    // the network does: a namespace lives on while a process is in it.
    class ClientScope {
    public:
        ClientScope(ClientScope&& other) noexcept;
        ClientScope& operator=(ClientScope&&) = delete;
        ~ClientScope();
        explicit operator bool() const { return entered_; }
        // Why the thread could not move, when it could not.
        const std::string& error() const { return error_; }

    private:
        friend class DiagTestNetwork;
        ClientScope() = default;
        int net_ = -1, mnt_ = -1; // where the thread was
        bool entered_ = false;
        std::string error_;
    };
    ClientScope enterClient() const;

    // A socket made in a namespace (it stays there whatever thread uses
    // it): for probes from the test process itself. -1 on failure.
    int socketIn(Node node, int domain, int type, int protocol = 0) const;

    // Asks the router's DNS server, from the client namespace, for the A
    // records of `name`: the addresses, empty for none or no answer within
    // `limit`.
    std::vector<std::string> resolve(const std::string& name,
                                     std::chrono::milliseconds limit = std::chrono::seconds(2)) const;

    // The same question as it went: the DNS server's reply to query `id`,
    // empty for none.
    std::string dnsReply(const std::string& name, uint16_t id,
                         std::chrono::milliseconds limit = std::chrono::seconds(2)) const;

    // Whether a TCP connection from the client to address:port is taken
    // within `limit`.
    bool connects(const std::string& address, int port,
                  std::chrono::milliseconds limit = std::chrono::seconds(2)) const;

    // The servers' process ids (they are this process's children).
    pid_t dnsServerPid() const { return dnsmasq_.pid(); }
    pid_t webServerPid() const { return lighttpd_.pid(); }

    // Ends the servers and removes the namespaces (with their veth pairs)
    // and the resolver configuration; safe to call more than once. Empty
    // when nothing is left behind, else what is.
    std::string teardown();

    // The namespaces whose names are of the test network (any process's).
    static std::vector<std::string> existingNamespaces();

private:
    DiagTestNetwork(Options options, std::filesystem::path directory);
    bool build(std::string* error);
    bool addRoutes(std::string* error);
    bool startDnsServer(std::string* error);
    bool startWebServer(std::string* error);
    bool writeCertificates(std::string* error);
    bool writeSite(std::string* error);
    // Starts a server in a namespace of the network; it ends when the
    // network goes or the test dies.
    bool startServer(Node node, std::vector<std::string> argv, const std::filesystem::path& log,
                     KeptServer& server) const;

    Options options_;
    std::filesystem::path directory_;
    std::array<std::string, 4> names_;
    std::vector<std::string> made_; // namespaces made, to remove
    KeptServer dnsmasq_;
    KeptServer lighttpd_;
};

} // namespace tessel::testing
