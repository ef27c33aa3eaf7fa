// A satellite of the mail application for the service server's system
// tests: it connects to the server's service, runs the commands on its
// standard input one per line, and prints one line per answer.
//
//   <service|-> [key=text] [key#=integer] [key@=a,b,c] [key?=true|false] [!noargs]
//       one request ("-": without a service name); prints
//       "reply <key>=<value> ..." with the reply's keys in order
//   endpoint <protocol> <selector>
//       asks "hopwire-endpoint", connects to the endpoint and calls the
//       protocol's method of that selector, one without arguments whose
//       reply holds a value and an error; prints "object <value>" (the
//       value's description) or "object-error <code>"
//   send <path>
//       sends the message in the file (RFC 822 bytes) with the compose
//       sheet's send command; prints the reply as a request's
//   search <options> <subject text>
//       asks "hopwire-endpoint" for the search protocol, searches subjects
//       containing the text with those option bits, and prints
//       "found <n> <subject>|<subject>..." then "end <code>" on one line
//   waitfile <path>
//       waits until the file exists (the test lets it go on)
//
// Usage: quillon_services_satellite <service name>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/gnd_secure_coding.h"
#include "platform/hopwire/endpoint.h"
#include "platform/hopwire/interface.h"
#include "platform/postdesk/postdesk.h"
#include "platform/postdesk/postdesk_protocols.h"

using namespace tessel;
using namespace std::chrono_literals;

namespace {

// Turns each input line into a blocking exchange with the server and flushes the answer before the
// next line is read, so answers come out in command order. Plain requests go through request() and
// printReply() on the connection that main() opens. The endpoint and search commands first use
// that path to ask the broker for an endpoint, then talk over a second connection opened by
// connectObject(). Waits for replies have a time limit, while waitfile has none. Between commands
// only the server connection and the growing message index are kept.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::string part;
    // getline keeps empty parts between separators but gives none after a trailing one: "a,,b"
    // makes three parts, "a," makes one. Empty text makes no parts at all, so callers check for an
    // empty list before they read the first word.
    std::istringstream in(text);
    while (std::getline(in, part, separator)) out.push_back(part);
    return out;
}

// Text, integers and booleans print bare, so a test can compare key=value exactly. An endpoint
// prints as a fixed word, and other kinds, such as arrays, fall through to their description.
std::string valueText(const hopwire::Ref<hopwire::Object>& v) {
    if (auto s = prim::cast<hopwire::String>(v)) return s->value();
    if (auto i = prim::cast<hopwire::Int64>(v)) return std::to_string(i->value());
    if (auto b = prim::cast<hopwire::Bool>(v)) return b->value() ? "true" : "false";
    if (prim::cast<hopwire::Fd>(v)) return "<endpoint>";
    return v ? v->description() : "null";
}

void printReply(const hopwire::Ref<hopwire::Object>& r) {
    auto reply = prim::cast<hopwire::Dictionary>(r);
    // Whatever is not a dictionary, null included, still prints one line, which keeps answers and
    // commands in step. A dictionary without entries prints the bare word "reply".
    if (!reply) {
        std::cout << "failed " << valueText(r) << std::endl;
        return;
    }
    std::string line = "reply";
    for (const auto& [key, value] : *reply) line += " " + key + "=" + valueText(value);
    std::cout << line << std::endl;
}

// Needs at least one word, the service name. The arguments are gathered first and attached after
// the loop, so !noargs may stand anywhere among the words and drops them all.
hopwire::Ref<hopwire::Dictionary> request(const std::vector<std::string>& words, int64_t index) {
    auto message = hopwire::Dictionary::make();
    auto arguments = hopwire::Dictionary::make();
    bool withArguments = true;
    if (words[0] != "-") message->setString(postdesk::_PDMailServiceName, words[0]);
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "!noargs") {
            withArguments = false;
            continue;
        }
        auto eq = w.find('=');
        // Words without "=" or with nothing before it are skipped. The second test also keeps the
        // key non-empty, which key.back() below requires.
        if (eq == std::string::npos || eq == 0) continue;
        std::string key = w.substr(0, eq), value = w.substr(eq + 1);
        // The character before the first "=" picks the type and is cut from the name sent: "n#=5"
        // sets the integer 5 under "n", and "on?=true" sets a boolean under "on". Later "=" signs
        // belong to the value, so "a=b=c" sends "b=c" as text.
        char kind = key.back();
        if (kind == '#') {
            arguments->setInt64(key.substr(0, key.size() - 1), std::stoll(value));
        } else if (kind == '@') {
            auto list = hopwire::Array::make();
            for (const auto& item : split(value, ',')) list->append(item);
            arguments->set(key.substr(0, key.size() - 1), list);
        } else if (kind == '?') {
            // Text other than exactly "true" is sent as false.
            arguments->setBool(key.substr(0, key.size() - 1), value == "true");
        } else {
            arguments->setString(key, value);
        }
    }
    if (withArguments) message->set(postdesk::_PDMailServiceArguments, arguments);
    message->setInt64(postdesk::_PDMailServiceMessageIndex, index);
    return message;
}

// Connects to `protocol`'s endpoint through the broker; none when it is refused.
hopwire::InterfaceConnectionPtr connectObject(const hopwire::ConnectionPtr& server, const std::string& protocol,
                                              int64_t index) {
    // Goes through the word syntax of request(), so the protocol name travels as a plain text
    // argument named "protocol".
    auto message = request({"hopwire-endpoint", "protocol=" + protocol}, index);
    auto reply = prim::cast<hopwire::Dictionary>(server->sendWithReplySync(message, 30s));
    // The refusal is printed here, so a caller that gets null returns without printing and the
    // command still has one answer line.
    if (!reply || !reply->get("endpoint")) {
        printReply(reply);
        return nullptr;
    }
    // The connection is handed back not yet resumed: the caller sets its interfaces and handlers
    // first and then calls resume().
    auto object = hopwire::InterfaceConnection::make(
        hopwire::connectToEndpoint(reply->get("endpoint"), dispatch::Queue::create("satellite.object")));
    if (!object) std::cout << "object-error none" << std::endl;
    return object;
}

void callEndpoint(const hopwire::ConnectionPtr& server, const std::string& protocol, const std::string& selector,
                  int64_t index) {
    auto object = connectObject(server, protocol, index);
    if (!object) return;
    const gnd::GndClassList values{&gnd::GndNumberClass(), &gnd::GndStringClass(), &gnd::GndArrayClass(),
                                   &gnd::GndDictionaryClass(), &gnd::GndDateClass()};
    auto iface = std::make_shared<hopwire::Interface>();
    // The two class sets go by position in the reply: the first argument may be one of the value
    // classes, the second only an error.
    iface->addMethod(selector, {}, std::vector<gnd::GndClassList>{values, {&gnd::GndErrorClass()}});
    object->setRemoteInterface(iface);
    object->resume();
    std::mutex mu;
    std::condition_variable cv;
    std::string answer;
    object->invoke(
        selector, {},
        [&](hopwire::Arguments args) {
            std::lock_guard lock(mu);
            auto v = args.empty() ? nullptr : args[0];
            answer = "object " + (v ? v->description() : std::string("null"));
            cv.notify_all();
        },
        [&](prim::Ref<prim::Error> e) {
            std::lock_guard lock(mu);
            // An error handler called without an error object reports -1.
            answer = "object-error " + std::to_string(e ? e->code() : -1);
            cv.notify_all();
        });
    std::unique_lock lock(mu);
    // Both handlers write text that begins with "object", so an empty answer after the wait means
    // neither ran in time. The predicate also catches an answer that came before the wait began.
    cv.wait_for(lock, 30s, [&] { return !answer.empty(); });
    std::cout << (answer.empty() ? "object-error timeout" : answer) << std::endl;
}

void sendMessageFile(const hopwire::ConnectionPtr& server, const std::string& path, int64_t index) {
    std::ifstream in(path, std::ifstream::binary);
    // The stream buffer iterators copy the bytes unchanged, whitespace and line ends included. The
    // extra parentheses around the first argument keep the line from being read as a function
    // declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto message = request({postdesk::PDSendEmailComposeSheetCommand}, index);
    auto arguments = hopwire::Dictionary::make();
    arguments->setData(postdesk::PDSendEmailArgumentKeyRFC822Data, bytes);
    // Takes the place of the empty arguments that request() attached, since raw data has no form
    // in the word syntax.
    message->set(postdesk::_PDMailServiceArguments, arguments);
    printReply(server->sendWithReplySync(message, 30s));
}

void searchSubjects(const hopwire::ConnectionPtr& server, uint64_t options, const std::string& text, int64_t index) {
    const std::string found = postdesk::PDDSearchFoundResultsSelector;
    auto object = connectObject(server, postdesk::PDDSearchProtocol, index);
    if (!object) return;
    auto remote = postdesk::searchProtocolInterface();
    auto exported = postdesk::searchResultsProtocolInterface();
    // The handlers may run after this function returns, so they share the state.
    struct Results {
        std::mutex mu;
        std::condition_variable cv;
        std::vector<std::string> subjects;
        std::optional<int64_t> end;
    };
    auto results = std::make_shared<Results>();
    object->setRemoteInterface(remote);
    object->setExportedInterface(exported);
    // Results do not come as a reply to the find call: the server calls back into this exported
    // object, once for a batch of records and again for the end. Other selectors and argument
    // counts are ignored.
    object->setExportedObject([results, found](const std::string& selector, hopwire::Arguments args, hopwire::ReplyBlock) {
        if (selector != found || args.size() != 2) return;
        std::lock_guard lock(results->mu);
        if (auto records = prim::cast<prim::Array>(args[0])) {
            for (size_t i = 0; i < records->size(); ++i) {
                auto record = prim::cast<prim::Dictionary>(records->at(i));
                auto subject = record ? record->getString("PDResultsKeySubject") : std::nullopt;
                // A record without a subject still adds an entry, so the printed count is the
                // number of records received.
                results->subjects.push_back(subject ? *subject : "?");
            }
        } else {
            // A call whose first argument is not an array ends the search. Its second argument may
            // carry an error; without one the end code is 0.
            auto e = prim::cast<gnd::GndErrorValue>(args[1]);
            results->end = e ? e->error()->code() : 0;
            results->cv.notify_all();
        }
    });
    object->setInvalidationHandler([results] {
        std::lock_guard lock(results->mu);
        // An end already received is kept. If the connection is lost before that, -1 releases the
        // waiting thread at once instead of after the full time limit.
        if (!results->end) results->end = -1;
        results->cv.notify_all();
    });
    object->resume();
    auto keys = prim::Array::make();
    keys->append(prim::String::make("PDResultsKeySubject"));
    auto criterion = prim::Dictionary::make();
    criterion->set(postdesk::PDCriterionKeyType, prim::String::make(postdesk::PDCriterionTypeSubject));
    criterion->set(postdesk::PDCriterionKeyQualifier, prim::String::make(postdesk::PDCriterionQualifierContains));
    criterion->set(postdesk::PDCriterionKeyValue, prim::String::make(text));
    object->invoke(postdesk::PDDSearchFindSelector, {keys, criterion, prim::Number::fromUInt(options)});
    std::unique_lock lock(results->mu);
    results->cv.wait_for(lock, 60s, [&] { return results->end.has_value(); });
    std::string line = "found " + std::to_string(results->subjects.size());
    // Subjects "A" and "B" with a normal end give "found 2 A|B end 0"; no records give "found 0
    // end 0".
    for (size_t i = 0; i < results->subjects.size(); ++i) line += (i ? "|" : " ") + results->subjects[i];
    line += results->end ? " end " + std::to_string(*results->end) : " end timeout";
    // The invalidation handler takes this same lock, so it is released before invalidate() can
    // cause that handler to run.
    lock.unlock();
    object->invalidate();
    std::cout << line << std::endl;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: quillon_services_satellite <service name>" << std::endl;
        return 2;
    }
    auto server = hopwire::Connection::createForService(argv[1], dispatch::Queue::create("satellite"));
    // Replies are returned by sendWithReplySync(), so events of the connection itself need no
    // action here.
    server->setEventHandler([](const hopwire::Ref<hopwire::Object>&) {});
    server->resume();
    std::string line;
    int64_t index = 0;
    while (std::getline(std::cin, line)) {
        auto words = split(line, ' ');
        // A blank line or one that starts with a space gets no answer and uses up no index.
        if (words.empty() || words[0].empty()) continue;
        ++index;
        // A command word with the wrong number of words matches none of these branches and is sent
        // as a plain request to a service of that name.
        if (words[0] == "endpoint" && words.size() == 3) {
            callEndpoint(server, words[1], words[2], index);
        } else if (words[0] == "send" && words.size() == 2) {
            sendMessageFile(server, words[1], index);
        } else if (words[0] == "search" && words.size() >= 3) {
            // Takes the text from the raw line after the second space, so its own spaces survive:
            // "search 3 a b" has spaces at 6 and 8, and the text from position 9 is "a b".
            auto text = line.substr(line.find(' ', line.find(' ') + 1) + 1);
            searchSubjects(server, std::stoull(words[1]), text, index);
        } else if (words[0] == "waitfile" && words.size() == 2) {
            while (!std::filesystem::exists(words[1])) std::this_thread::sleep_for(10ms);
        } else {
            printReply(server->sendWithReplySync(request(words, index), 30s));
        }
    }
    server->cancel();
    return 0;
}
